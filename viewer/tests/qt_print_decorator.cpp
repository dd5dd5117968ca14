// The print decorator and the print settings over forms of the started staged
// installation: the tags of the six texts, page numbers of a three-page form, the pages a
// keep or omit list or the current-page choice selects, the header and footer heights, the time and date in the C
// locale against date(1); the PD* C functions answering through the same decorator; where
// the settings are found and what they ask for.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>

#include "PrintDecorator.h"
#include "XFDL.h"
#include "formNodeP.h"
#include "items/node_access.h"
#include "print/decorator_interface.h"
#include "print/print_decorator.h"
#include "print/print_settings.h"
#include "tamberly/cp_string.h"
#include "tamberly/formnode_functions.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_forms.h"
#include "tamberly/legacy_objects.h"
#include "tamberly/vqs_startup.h"

namespace tb::viewer {
namespace {

// Brings the library up once before the first test and shuts it down after the last, since gtest
// runs a registered environment around the whole program. The tests lean on that order: a Form can
// be read, and a PD* object allocated by its class name, only after SetUp has initialised the
// library and installed the decorator. The forms live in the tests' own scopes, so they are
// destroyed before TearDown asks for a shutdown that must return 0.
class System : public ::testing::Environment {
  public:
    void SetUp() override {
        // The last argument replaces a value inherited from the shell, so the tests run against
        // the staged installation whatever the caller has set.
        setenv("TAMBERLY_INI", TB_STAGED_INI, 1);
        ASSERT_EQ(VQSInitialize("viewer_print_decorator", "6.5.0", "6.5"), 0);
        // As the viewer does at start-up, before any decorator object exists.
        ASSERT_EQ(install_print_decorator(), 0) << ZEGetErrorStack(0);
    }
    void TearDown() override { EXPECT_EQ(ShutdownVQS(), 0); }
};
::testing::Environment *const g_system = ::testing::AddGlobalTestEnvironment(new System);

// A three-page form whose global item carries the given print settings content; the global
// item of PAGE2 and its box B may carry their own.
std::string form_text(const std::string &settings, const std::string &page2 = "", const std::string &box2 = "") {
    // Empty content gives no printsettings element at all rather than an empty one, so that an
    // item without settings of its own lets the search go on outwards.
    auto own = [](const std::string &content) {
        return content.empty() ? std::string() : "<printsettings>" + content + "</printsettings>";
    };
    std::string pages;
    for (const char *sid : {"PAGE1", "PAGE2", "PAGE3"}) {
        // Only PAGE2 can carry its own settings; PAGE1 and PAGE3 stay bare, which lets a test
        // compare a page that overrides the form's settings with one that falls back to them.
        const bool two = std::string(sid) == "PAGE2";
        pages += std::string("<page sid=\"") + sid + "\"><global sid=\"global\"><label>" + sid + "</label>" +
                 (two ? own(page2) : "") + "</global><box sid=\"B\">" + (two ? own(box2) : "") + "</box></page>";
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<XFDL xmlns=\"http://www.tamberly.example/XFDL/6.5\" "
           "xmlns:xfdl=\"http://www.tamberly.example/XFDL/6.5\" version=\"6.5\">"
           "<globalpage sid=\"global\"><global sid=\"global\">" +
           (settings.empty() ? std::string() : "<printsettings>" + settings + "</printsettings>") +
           "</global></globalpage>" + pages + "</XFDL>\n";
}

// Owns a form read from a temporary file and destroys it at the end of the scope. Pass it by
// reference, as the destructor would run for a copy too. If the file cannot be made or read, form
// stays null, so each test asserts on it before use.
struct Form {
    VQSObject form = nullptr;
    explicit Form(const std::string &settings, const std::string &page2 = "", const std::string &box2 = "") {
        char path[] = "/tmp/print_decorator_XXXXXX.xfdl";
        // The 5 is the length of the suffix ".xfdl", which mkstemps leaves alone while it
        // overwrites the six X's in path. The array must therefore be writable, and afterwards
        // holds the real name.
        const int fd = mkstemps(path, 5);
        if (fd < 0) return;
        close(fd);
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before ZFLReadForm opens it.
        std::ofstream(path) << form_text(settings, page2, box2);
        form = ZFLReadForm(path, 0x300000);
        unlink(path);
        // Drops whatever the read left on the error stack, so that a later look at the errors
        // concerns the test's own calls.
        ZEClearError(0);
    }
    ~Form() {
        if (form) ZFLDestroy(form);
    }
    // The node belongs to the form and must not be used after this Form is gone.
    VQSObject page(const char *sid) const { return child_named(form, sid); }
};

TEST(PrintDecorator, PageTwoOfThreeAndEveryTag) {
    Form f("<header><center>Page #SpecialFormPageIDTag# of #SpecialTotalFormPageIDTag#</center>"
           "<left>#SpecialSheetIDTag#/#SpecialPageSheetIDTag#/#SpecialTotalPageSheetID#</left>"
           "<right>#SpecialActualFormID# #SpecialActualTotalFormID# #SpecialActualFormID#</right></header>"
           "<footer><right>#SpecialTimeIDTag# #SpecialDateIDTag#</right></footer>");
    ASSERT_NE(f.form, nullptr);
    PrintDecorator d;
    int32_t run = 0;
    ASSERT_TRUE(d.start_run(f.form, &run));
    EXPECT_EQ(run, 1);
    EXPECT_EQ(d.form_pages(), 3);
    EXPECT_EQ(d.pages_to_print(), 3);

    SheetDecorations s;
    // Every call counts as one more sheet of the run, so the calls are made in printing order. All
    // three write into s, and only the texts of the third, sheet 2 of PAGE2, are checked below.
    ASSERT_TRUE(d.decorations(f.page("PAGE1"), 1, 1, &s));
    ASSERT_TRUE(d.decorations(f.page("PAGE2"), 1, 2, &s));
    ASSERT_TRUE(d.decorations(f.page("PAGE2"), 2, 2, &s));
    // The slots run left, centre, right for the header (0 to 2) and then the same for the footer
    // (3 to 5).
    EXPECT_EQ(s[1], "Page 2 of 3");
    // The third sheet of the run, then the second sheet of this page, then the two sheets this
    // page takes.
    EXPECT_EQ(s[0], "3/2/2");
    EXPECT_EQ(s[2], "2 3 2"); // a tag that occurs twice is replaced twice
    // A text the settings don't give is nullopt, which is distinct from an empty string.
    EXPECT_EQ(s[3], std::nullopt);
    EXPECT_EQ(s[4], std::nullopt);
    // Compared with the run's own time and date rather than the clock, so a minute that passes
    // during the test makes no difference.
    EXPECT_EQ(s[5], d.time_text() + " " + d.date_text());

    int32_t number = 0;
    ASSERT_TRUE(PrintDecorator::form_page(f.page("PAGE3"), &number));
    EXPECT_EQ(number, 3);
}

// The pages to print follow the settings: a keep or omit list, or the current page alone
// (one page, whatever the list says), as the run prints them; the PD* functions count
// alike. Once the run's dialog has chosen, the run's own count replaces it.
TEST(PrintDecorator, KeepOmitAndTheCurrentPageCountThePagesToPrint) {
    const std::string current = "<dialog><printpages><choice>current</choice></printpages></dialog>";
    struct Row {
        std::string settings;
        int32_t expected;
    };
    // The first ae is the mode and the rest are page names. Names that repeat or match no page
    // change nothing: keep with PAGE2, PAGE2 and NOPAGE counts 1, and omit with PAGE1, PAGE1 and
    // NOPAGE counts 3 - 1 = 2. Keep with no match counts 0, whereas an unknown mode such as
    // "other" leaves all three pages in.
    for (const Row &r : {Row{"<pages><ae>keep</ae><ae>PAGE2</ae><ae>PAGE2</ae><ae>NOPAGE</ae></pages>", 1},
                         Row{"<pages><ae>keep</ae><ae>PAGE1</ae><ae>PAGE3</ae></pages>", 2},
                         Row{"<pages><ae>keep</ae><ae>NOPAGE</ae></pages>", 0},
                         Row{"<pages><ae>omit</ae></pages>", 3},
                         Row{"<pages><ae>omit</ae><ae>PAGE1</ae><ae>PAGE1</ae><ae>NOPAGE</ae></pages>", 2},
                         Row{"<pages><ae>omit</ae><ae>PAGE1</ae><ae>PAGE2</ae><ae>PAGE3</ae></pages>", 0},
                         Row{"<pages><ae>other</ae><ae>PAGE1</ae></pages>", 3},
                         Row{current, 1},
                         Row{current + "<pages><ae>keep</ae><ae>PAGE1</ae><ae>PAGE3</ae></pages>", 1},
                         Row{"<dialog><printpages><choice>all</choice></printpages></dialog>", 3}}) {
        SCOPED_TRACE(r.settings);
        // The header's right text is nothing but the total, so the count can also be read back
        // through slot 2.
        Form f(r.settings + "<header><right>#SpecialActualTotalFormID#</right></header>");
        ASSERT_NE(f.form, nullptr);
        PrintDecorator d;
        int32_t run = 0;
        ASSERT_TRUE(d.start_run(f.form, &run));
        EXPECT_EQ(d.pages_to_print(), r.expected);
        // The same settings read from the print settings option itself.
        PrintDecorator fromOption;
        // start_run takes the option node as well as the form, and must reach the same count from
        // either.
        VQSObject option = option_node(item_by_reference(f.form, "global.global"), "printsettings");
        ASSERT_NE(option, nullptr);
        ASSERT_TRUE(fromOption.start_run(option, &run));
        EXPECT_EQ(fromOption.pages_to_print(), r.expected);
        // The PD* functions show the same total.
        VQSObject pd = VQSObject_AllocateObject("com.vexo.viewer.printing.PrintDecorator", 0x01000300u, 0, 0);
        ASSERT_NE(pd, nullptr);
        char *t[6] = {};
        EXPECT_EQ(PDStartPrintRun(pd, f.form, &run), 0);
        EXPECT_EQ(PDGetDecorations(pd, run, f.page("PAGE1"), 1, 1, &t[0], &t[1], &t[2], &t[3], &t[4], &t[5]), 0);
        ASSERT_NE(t[2], nullptr);
        // Index 2 is the header's right text, the only one this form gives.
        EXPECT_EQ(std::string(t[2]), std::to_string(r.expected));
        // The caller owns the returned texts and frees them with cp_freeA; the slots without a
        // text are passed as null.
        for (char *p : t) cp_freeA(p);
        VQSObject_DeleteObject(pd);

        // The run's dialog chose otherwise: the tag shows the pages the run prints.
        d.set_pages_to_print(r.expected == 1 ? 3 : 1);
        SheetDecorations texts;
        ASSERT_TRUE(d.decorations(f.page("PAGE1"), 1, 1, &texts));
        // The number set above always differs from the one counted from the settings (3 where that
        // was 1, otherwise 1), so a decorator that kept its old count would fail here.
        EXPECT_EQ(texts[2], r.expected == 1 ? "3" : "1");
    }
}

TEST(PrintDecorator, HeaderAndFooterHeights) {
    struct Row {
        const char *settings;
        int32_t header, footer;
    };
    // The tallest of the three texts sets the height: &#10; breaks the centre text into 3 lines
    // against 1 on the left, so 3 * 14 + 5 = 47. The extra 5 is added only where there is text,
    // which is why a missing header and an empty left element both give 0.
    for (const Row &r : {Row{"", 0, 0}, Row{"<header><center>a&#10;b&#10;c</center><left>x</left></header>", 3 * 14 + 5, 0},
                         Row{"<footer><right>one</right></footer>", 0, 14 + 5},
                         Row{"<header><left></left></header>", 0, 0}}) {
        SCOPED_TRACE(r.settings);
        Form f(r.settings);
        ASSERT_NE(f.form, nullptr);
        PrintDecorator d;
        // The heights start at -1 so that an output left unwritten cannot pass for the expected 0.
        int32_t run = 0, header = -1, footer = -1;
        ASSERT_TRUE(d.start_run(f.form, &run));
        ASSERT_TRUE(d.metrics(f.page("PAGE1"), 14, &header, &footer));
        EXPECT_EQ(header, r.header);
        EXPECT_EQ(footer, r.footer);
    }
}

TEST(PrintDecorator, NewRunForgetsTheTextsAndCounters) {
    Form with("<header><left>#SpecialSheetIDTag#</left></header>");
    Form without("");
    ASSERT_NE(with.form, nullptr);
    ASSERT_NE(without.form, nullptr);
    PrintDecorator d;
    int32_t run = 0;
    SheetDecorations s;
    ASSERT_TRUE(d.start_run(with.form, &run));
    ASSERT_TRUE(d.decorations(with.page("PAGE1"), 1, 1, &s));
    ASSERT_TRUE(d.decorations(with.page("PAGE2"), 1, 1, &s));
    // Two decorations calls in this run make this the second sheet, although each call says sheet
    // 1 of 1 of its page.
    EXPECT_EQ(s[0], "2");
    ASSERT_TRUE(d.start_run(with.form, &run));
    // The run number goes on counting within one decorator, while the sheet counter starts again
    // at 1 with the new run.
    EXPECT_EQ(run, 2);
    ASSERT_TRUE(d.decorations(with.page("PAGE1"), 1, 1, &s));
    EXPECT_EQ(s[0], "1");
    ASSERT_TRUE(d.start_run(without.form, &run));
    ASSERT_TRUE(d.decorations(without.page("PAGE1"), 1, 1, &s));
    // s still held "1" from the run before, so this also shows that decorations clears the slots
    // that have no text.
    EXPECT_EQ(s, SheetDecorations{});
}

TEST(PrintDecorator, MissingArgumentsAreRefused) {
    Form f("");
    ASSERT_NE(f.form, nullptr);
    PrintDecorator d;
    int32_t run = 0, header = 0;
    SheetDecorations s;
    std::string out;
    // Cleared first so that the ZEIsError check below sees only what these refused calls
    // registered. ZEIsError answers 0 when there is an error.
    ZEClearError(0);
    EXPECT_FALSE(d.start_run(f.form, nullptr));
    EXPECT_FALSE(d.start_run(nullptr, &run));
    EXPECT_FALSE(d.metrics(f.page("PAGE1"), 14, &header, nullptr));
    EXPECT_FALSE(d.decorations(nullptr, 1, 1, &s));
    EXPECT_FALSE(d.replace_tags(f.page("PAGE1"), "x", 1, 1, nullptr));
    EXPECT_EQ(ZEIsError(), 0); // errors were registered
    ZEClearError(0);
}

// The time and date of a run in the C locale, whatever the process's locale, against date(1).
TEST(PrintDecorator, TimeAndDateAsDateWritesThem) {
    Form f("");
    ASSERT_NE(f.form, nullptr);
    struct tm when {};
    // struct tm counts years from 1900 and months from 0, so tm_mon 2 is March. The -1 in tm_isdst
    // lets mktime work out daylight saving; mktime and date(1) both use the local time zone, so
    // the result does not depend on where the test runs.
    when.tm_year = 2024 - 1900;
    when.tm_mon = 2;
    when.tm_mday = 5;
    when.tm_hour = 14;
    when.tm_min = 7;
    when.tm_isdst = -1;
    const std::time_t t = mktime(&when);
    PrintDecorator d;
    int32_t run = 0;
    ASSERT_TRUE(d.start_run_at(f.form, t, &run));

    FILE *p = popen("LC_ALL=C date -d '2024-03-05 14:07' '+%I:%M %p|%b %d %Y'", "r");
    ASSERT_NE(p, nullptr);
    char line[128] = {};
    const bool read = fgets(line, sizeof line, p) != nullptr;
    // The pipe is closed before the read is asserted, so that a failed read does not leave it
    // open. A non-zero status means the date command itself failed.
    ASSERT_EQ(pclose(p), 0);
    ASSERT_TRUE(read);
    std::string expected = line;
    while (!expected.empty() && expected.back() == '\n') expected.pop_back();
    EXPECT_EQ(d.time_text() + "|" + d.date_text(), expected);
    // Pins the literal text as well: 14:07 becomes 02:07 PM on the twelve-hour clock, and the day
    // keeps its leading zero. Without this line the test would rest on date(1) alone.
    EXPECT_EQ(expected, "02:07 PM|Mar 05 2024");
}

// The PD* C functions answer what the decorator answers, sheet by sheet; a new run
// forgets the texts of the last, and deleting the object releases its decorator.
TEST(PrintDecoratorFunctions, AnswerAsTheDecoratorAndReleaseTheTexts) {
    Form f("<header><center>Page #SpecialFormPageIDTag# of #SpecialTotalFormPageIDTag#</center>"
           "<left>a&#10;b&#10;#SpecialPageSheetIDTag#/#SpecialTotalPageSheetID#</left></header>"
           "<footer><right>#SpecialSheetIDTag# #SpecialTimeIDTag#</right></footer>");
    Form plain("");
    ASSERT_NE(f.form, nullptr);
    ASSERT_NE(plain.form, nullptr);
    // A baseline rather than an assumed 0, as the checks only need the difference this object
    // makes.
    const size_t before = live_print_decorators();
    VQSObject pd = VQSObject_AllocateObject("com.vexo.viewer.printing.PrintDecorator", 0x01000300u, 0, 0);
    ASSERT_NE(pd, nullptr);
    EXPECT_EQ(live_print_decorators(), before + 1);

    // A plain decorator that is given the same calls in the same order, so its sheet counter keeps
    // step with the one behind pd. It is still alive at the last check of the live count, which
    // therefore covers only decorators that belong to PD* objects.
    PrintDecorator same;
    int32_t run = 0, ownRun = 0;
    ASSERT_EQ(PDStartPrintRun(pd, f.form, &run), 0) << ZEGetErrorStack(0);
    ASSERT_TRUE(same.start_run(f.form, &ownRun));
    EXPECT_EQ(run, 1);
    int32_t header = -1, footer = -1;
    ASSERT_EQ(PDGetMetrics(pd, run, f.page("PAGE2"), 14, &header, &footer), 0);
    // The left text has three lines, a, b and the sheet numbers, and outweighs the single line in
    // the centre.
    EXPECT_EQ(header, 3 * 14 + 5);
    EXPECT_EQ(footer, 14 + 5);

    struct Sheet {
        const char *page;
        int32_t sheet, sheets;
    };
    for (const Sheet &sh : {Sheet{"PAGE1", 1, 1}, Sheet{"PAGE2", 1, 2}, Sheet{"PAGE2", 2, 2}}) {
        SCOPED_TRACE(std::string(sh.page) + " " + std::to_string(sh.sheet));
        char *t[6] = {};
        ASSERT_EQ(PDGetDecorations(pd, run, f.page(sh.page), sh.sheet, sh.sheets, &t[0], &t[1], &t[2], &t[3], &t[4],
                                   &t[5]),
                  0);
        SheetDecorations want;
        // Called exactly once for each PDGetDecorations call; an extra or missing call on either
        // side would make the sheet numbers differ from there on.
        ASSERT_TRUE(same.decorations(f.page(sh.page), sh.sheet, sh.sheets, &want));
        for (size_t i = 0; i < 6; ++i) {
            // The C functions give a null pointer where the decorator gives nullopt.
            EXPECT_EQ(t[i] ? std::optional<std::string>(t[i]) : std::nullopt, want[i]) << i;
            cp_freeA(t[i]);
        }
    }
    // The last sheet as the wide form gives it, asking for the centre and the footer only.
    TBWChar *centre = nullptr, *right = nullptr;
    // A null output pointer means the text is not wanted, and the call still succeeds. The sheet
    // is counted all the same: three went before it in the loop, so this one is the fourth.
    ASSERT_EQ(PDGetDecorationsW(pd, run, f.page("PAGE3"), 1, 1, nullptr, &centre, nullptr, nullptr, nullptr, &right),
              0);
    ASSERT_NE(centre, nullptr);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(centre)), u"Page 3 of 3");
    ASSERT_NE(right, nullptr);
    // Only the sheet number and the space are compared, because the rest of the text is the time
    // of the run.
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t *>(right)).substr(0, 2), u"4 ") << "the fourth sheet";
    cp_freeW(centre);
    cp_freeW(right);
    EXPECT_EQ(PDFinishPrintRun(pd, run, f.form), 0);

    // A new run over a form without texts has none left from the last run.
    ASSERT_EQ(PDStartPrintRun(pd, plain.form, &run), 0);
    EXPECT_EQ(run, 2);
    ASSERT_EQ(PDGetMetrics(pd, run, plain.page("PAGE1"), 14, &header, &footer), 0);
    EXPECT_EQ(header, 0);
    EXPECT_EQ(footer, 0);
    char *t[6];
    // A non-null filler shows that PDGetDecorations itself writes null for each missing text. It
    // is no real address, so these pointers must not be read or freed.
    for (char *&p : t) p = reinterpret_cast<char *>(1);
    ASSERT_EQ(PDGetDecorations(pd, run, plain.page("PAGE1"), 1, 1, &t[0], &t[1], &t[2], &t[3], &t[4], &t[5]), 0);
    for (char *p : t) EXPECT_EQ(p, nullptr);

    // The decorator's own refusals come through as failures.
    ZEClearError(0);
    EXPECT_EQ(PDStartPrintRun(pd, f.form, nullptr), -1);
    EXPECT_EQ(PDGetDecorations(pd, run, nullptr, 1, 1, &t[0], nullptr, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(t[0], nullptr);
    ZEClearError(0);

    VQSObject_DeleteObject(pd); // not reference counted: the caller deletes it
    EXPECT_EQ(live_print_decorators(), before) << "the decorator and its texts went with the object";
}

// The item's own settings first, then its page's, the page shown, the form's.
TEST(PrintSettings, FoundFromTheItemOutwards) {
    // Each level asks for a different number of copies, 1 for the form, 2 for PAGE2 and 3 for its
    // box B, so the number read back tells which level was found.
    Form all("<dialog><copies>1</copies></dialog>", "<dialog><copies>2</copies></dialog>",
             "<dialog><copies>3</copies></dialog>");
    Form pageOnly("<dialog><copies>1</copies></dialog>", "<dialog><copies>2</copies></dialog>");
    Form formOnly("<dialog><copies>1</copies></dialog>");
    Form none("");
    for (const Form *f : {&all, &pageOnly, &formOnly, &none}) ASSERT_NE(f->form, nullptr);
    auto copies = [](const Form &f, VQSObject shown, VQSObject item) {
        return ReadPrintSettings(FindPrintSettings(f.form, shown, item)).copies;
    };
    EXPECT_EQ(copies(all, nullptr, child_named(all.page("PAGE2"), "B")), 3);
    // The box has no settings here, so its own page answers, even though no page is given as
    // shown.
    EXPECT_EQ(copies(pageOnly, nullptr, child_named(pageOnly.page("PAGE2"), "B")), 2);
    EXPECT_EQ(copies(pageOnly, pageOnly.page("PAGE2"), nullptr), 2);
    // PAGE1 has none of its own and PAGE2's do not spill over to it, so the form's single copy is
    // found.
    EXPECT_EQ(copies(pageOnly, pageOnly.page("PAGE1"), nullptr), 1);
    EXPECT_EQ(copies(formOnly, formOnly.page("PAGE2"), child_named(formOnly.page("PAGE2"), "B")), 1);
    // With no settings at any level the answer is null, not an empty option.
    EXPECT_EQ(FindPrintSettings(none.form, none.page("PAGE1"), nullptr), nullptr);
}

TEST(PrintSettings, WhatTheyAskFor) {
    struct Row {
        const char *settings;
        int32_t copies;
        bool landscape, dialog, choice, current;
        // Three states: nullopt when the form says nothing about a border, false for a width of 0
        // and true for a width such as 3.
        std::optional<bool> border;
    };
    for (const Row &r : {
             // Copies are held between 1 and kMaxFormCopies: 30 comes down to the maximum and -2
             // goes up to 1. "2x" is not taken as 2 but falls back to 1. The two active options
             // are separate: the one directly under dialog turns off the dialog, the one under
             // printpages only the choice of pages, and a choice of current still counts when the
             // user cannot change it.
             Row{"", 1, false, true, true, false, std::nullopt},
             Row{"<dialog><copies>3</copies><orientation>landscape</orientation></dialog>", 3, true, true, true, false,
                 std::nullopt},
             Row{"<dialog><copies>30</copies><orientation>portrait</orientation></dialog>", kMaxFormCopies, false,
                 true, true, false, std::nullopt},
             Row{"<dialog><copies>-2</copies><active>off</active></dialog><borderwidth>0</borderwidth>", 1, false,
                 false, true, false, false},
             Row{"<dialog><copies>2x</copies><printpages><active>off</active><choice>current</choice></printpages>"
                 "</dialog><borderwidth>3</borderwidth>",
                 1, false, true, false, true, true},
         }) {
        SCOPED_TRACE(r.settings);
        Form f(r.settings);
        ASSERT_NE(f.form, nullptr);
        VQSObject option = FindPrintSettings(f.form, nullptr, nullptr);
        const PrintSettings s = ReadPrintSettings(option);
        EXPECT_EQ(s.copies, r.copies);
        EXPECT_EQ(s.landscape, r.landscape);
        EXPECT_EQ(s.dialogActive, r.dialog);
        EXPECT_EQ(s.pageChoiceEnabled, r.choice);
        EXPECT_EQ(s.currentPageOnly, r.current);
        EXPECT_EQ(s.border, r.border);
    }
}

TEST(PrintSettings, PagesToPrintFollowKeepAndOmit) {
    Form f("");
    ASSERT_NE(f.form, nullptr);
    // Joins the names in the order PagesToPrint returns them, each followed by a space, so that
    // one comparison covers both the selection and its order.
    auto names = [&](const std::vector<std::string> &pages, VQSObject current, bool only) {
        std::string out;
        for (VQSObject p : PagesToPrint(f.form, pages, current, only)) out += node_name(p) + " ";
        return out;
    };
    EXPECT_EQ(names({}, nullptr, false), "PAGE1 PAGE2 PAGE3 ");
    // The list names PAGE3 first, but the pages come out in the form's order: the list selects
    // pages and does not arrange them.
    EXPECT_EQ(names({"keep", "PAGE3", "PAGE1"}, nullptr, false), "PAGE1 PAGE3 ");
    EXPECT_EQ(names({"keep", "NOPAGE"}, nullptr, false), ""); // matching nothing prints nothing
    EXPECT_EQ(names({"omit", "PAGE2"}, nullptr, false), "PAGE1 PAGE3 ");
    EXPECT_EQ(names({"omit", "PAGE1", "PAGE2", "PAGE3"}, nullptr, false), "");
    EXPECT_EQ(names({"other", "PAGE2"}, nullptr, false), "PAGE1 PAGE2 PAGE3 ");
    // With the current page alone asked for, the list is passed over: PAGE2 prints although only
    // PAGE1 is kept.
    EXPECT_EQ(names({"keep", "PAGE1"}, f.page("PAGE2"), true), "PAGE2 ");
    // Without a current page to print, the same request falls back to the list.
    EXPECT_EQ(names({"keep", "PAGE1"}, nullptr, true), "PAGE1 ");
}

// A form may skip the dialog only for a print the user started.
TEST(PrintSettings, APrintNobodyStartedShowsTheDialog) {
    PrintSettings off;
    off.dialogActive = false;
    // The dialog is skipped only when both hold: the settings turn it off and the user started the
    // print. Each of the three cases below lacks at least one of these and shows it.
    EXPECT_FALSE(ShowsPrintDialog(off, true));
    EXPECT_TRUE(ShowsPrintDialog(off, false));
    EXPECT_TRUE(ShowsPrintDialog(PrintSettings{}, true));
    EXPECT_TRUE(ShowsPrintDialog(PrintSettings{}, false));
}

// Which prints count as the user's: the tool bar's, a button's and a cell's; an action's
// runs by itself, so a form's action cannot print without the dialog.
TEST(PrintSettings, PrintsOfButtonsCellsAndTheToolBarAreTheUsersAndActionsAreNot) {
    char path[] = "/tmp/print_starters_XXXXXX.xfdl";
    const int fd = mkstemps(path, 5);
    ASSERT_GE(fd, 0);
    close(fd);
    // As in Form, the stream closes at the end of the statement, so the whole text is in the file
    // before it is read.
    std::ofstream(path) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<XFDL xmlns=\"http://www.tamberly.example/XFDL/6.5\" version=\"6.5\">"
                           "<globalpage sid=\"global\"><global sid=\"global\"></global></globalpage>"
                           "<page sid=\"PAGE1\"><global sid=\"global\"></global>"
                           "<action sid=\"TIMED\"><type>print</type></action>"
                           "<button sid=\"PRESS\"><type>print</type></button>"
                           "<cell sid=\"CHOSEN\"><type>print</type></cell>"
                           "<box sid=\"B\"></box></page></XFDL>\n";
    VQSObject form = ZFLReadForm(path, 0x300000);
    unlink(path);
    ASSERT_NE(form, nullptr);
    VQSObject page = child_named(form, "PAGE1");
    // A null item stands for a print that no item started, as from the tool bar.
    EXPECT_TRUE(PrintStartedByUser(nullptr));
    EXPECT_TRUE(PrintStartedByUser(child_named(page, "PRESS")));
    EXPECT_TRUE(PrintStartedByUser(child_named(page, "CHOSEN")));
    EXPECT_FALSE(PrintStartedByUser(child_named(page, "TIMED")));
    // Confirms that the lookup found the action, since a null item would have been answered as the
    // tool bar's print.
    ASSERT_NE(child_named(page, "TIMED"), nullptr);
    ZFLDestroy(form);
    ZEClearError(0);
}

} // namespace
} // namespace tb::viewer
