// Every English and French message text as a printf format: each is formatted through
// the library's engine with dummy arguments of the kinds it reads (kinds computed by the
// table step, tools/gen/msgtable.py) under the sanitizers, and each that C's printf also
// reads (no %#s, no wide strings, no %U or %D) gives glibc's snprintf's text. Texts that are no
// format are only checked to be shown as they stand by %s. The system is started, so
// that %#s reads its text from the bundles.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tamberly/cp_printf.h"
#include "tamberly/cp_string.h"
#include "tamberly/message_table.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/vqs_startup.h"

#include "bundle_support.h"
#include "message_test_tables.h"

extern const TBMessageTestEntry viewmsgs_en_args_table[];
extern const uint32_t viewmsgs_en_args_table_count;
extern const TBMessageTestEntry viewmsgs_fr_CA_args_table[];
extern const uint32_t viewmsgs_fr_CA_args_table_count;

namespace {

const auto *g_system = ::testing::AddGlobalTestEnvironment(new bundletest::System("msgs_texts"));

struct Outcome {
    std::string ours, libc;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
template <class... A> Outcome leaf(const char *format, bool compare, A... a) {
    Outcome o;
    char *s = cp_smprintfA(format, a...);
    o.ours = s ? s : "<failed>";
    cp_freeA(s);
    if (compare) {
        int n = std::snprintf(nullptr, 0, format, a...);
        if (n >= 0) {
            std::string b(static_cast<size_t>(n) + 1, '\0');
            std::snprintf(b.data(), b.size(), format, a...);
            b.resize(static_cast<size_t>(n));
            o.libc = b;
        } else {
            o.libc = "<failed>";
        }
    }
    return o;
}
#pragma GCC diagnostic pop

constexpr size_t kMaxArguments = 7;

// Calls the engine with one dummy value per kind letter: ints (i) 3, message ids (m)
// 107, longs (l, q) 42, strings (s) "str".
template <class... A> Outcome call(const char *format, const char *kinds, bool compare, A... a) {
    if (!*kinds) return leaf(format, compare, a...);
    if constexpr (sizeof...(A) < kMaxArguments) {
        switch (*kinds) {
        case 'i':
            return call(format, kinds + 1, compare, a..., 3);
        case 'm':
            return call(format, kinds + 1, compare, a..., 107);
        case 'l':
        case 'q':
            return call(format, kinds + 1, compare, a..., 42LL);
        case 's':
            return call(format, kinds + 1, compare, a..., "str");
        default:
            break;
        }
    }
    return {"<kind " + std::string(kinds) + " not covered by the test>", ""};
}

void check_table(const char *name, const TBMessageTestEntry *table, uint32_t count) {
    size_t formats = 0, compared = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const TBMessageTestEntry &e = table[i];
        SCOPED_TRACE(std::string(name) + " " + std::to_string(e.id) + ": " + e.text);
        if (i) {
            ASSERT_LT(table[i - 1].id, e.id) << "the table is not ascending";
        }
        if (!e.arguments) {
            char *s = cp_smprintfA("%s", e.text);
            EXPECT_STREQ(s, e.text);
            cp_freeA(s);
            continue;
        }
        ++formats;
        const char *kinds = e.arguments + (*e.arguments == 'P');
        const bool compare = !std::strpbrk(kinds, "mw") && !std::strstr(e.text, "%U") && !std::strstr(e.text, "%D");
        Outcome o = call(e.text, kinds, compare);
        EXPECT_NE(o.ours, "<failed>");
        EXPECT_EQ(o.ours.find("<kind"), std::string::npos) << o.ours;
        if (compare) {
            ++compared;
            EXPECT_EQ(o.ours, o.libc);
        }
    }
    EXPECT_GT(formats, 0u);
    EXPECT_GT(compared, 0u);
}

TEST(MsgTexts, EveryEnglishTextFormats) { check_table("en", msgs_en_test_table, msgs_en_test_table_count); }

TEST(MsgTexts, EveryFrenchTextFormats) { check_table("fr_CA", msgs_fr_CA_test_table, msgs_fr_CA_test_table_count); }

TEST(MsgTexts, EveryViewerTextFormats) {
    check_table("viewer en", viewmsgs_en_args_table, viewmsgs_en_args_table_count);
    check_table("viewer fr_CA", viewmsgs_fr_CA_args_table, viewmsgs_fr_CA_args_table_count);
}

const char *english(uint32_t id) {
    for (uint32_t i = 0; i < msgs_en_test_table_count; ++i)
        if (msgs_en_test_table[i].id == id) return msgs_en_test_table[i].text;
    return nullptr;
}

// The texts whose formats were mended read their arguments as C reads them.
TEST(MsgTexts, MendedFormatsReadTheirArguments) {
    char *s = cp_smprintfA(english(247), "a.c", 42L, 107);
    EXPECT_STREQ(s, "File=a.c, Line=42\n     Error=Invalid Parameters.");
    cp_freeA(s);
    s = cp_smprintfA(english(268), "a.c", 42L, "boom");
    EXPECT_STREQ(s, "File=a.c, Line=42\n Error=boom");
    cp_freeA(s);
    s = cp_smprintfA(english(307), 7, 5);
    EXPECT_STREQ(s, "system7.5");
    cp_freeA(s);
    s = cp_smprintfA(english(308), 10, 4, 11);
    EXPECT_STREQ(s, "Apple Macintosh OS v10.4.11");
    cp_freeA(s);
}

} // namespace
