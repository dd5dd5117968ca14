// The status window's rows, bar values, text cutting and size rule, without a window;
// the no-window implementation; the wiped secret.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "urlagent/status/no_window.h"
#include "urlagent/status/status_model.h"

namespace tb::urlagent {
namespace {

// Checks the status window's logic by plain calls and tables of cases, so no test here needs a
// running Qt. Progress values are clamped and kept per owner in StatusRows, bar_fill_width turns
// an upload and download pair into columns, cut_text receives its measuring function as an
// argument, and fit_window works on rectangles alone. The later tests create the StatusWindow
// without a window through make_status_window, then move and clear a Secret. The tests share no
// objects; the one for display_available changes the process environment and puts it back.
TEST(StatusProgress, ValuesAreKeptOrClampedToHundredthsOfAPercent) {
    // The value -1 has to be recognised before clamping, or it would turn into 0. Clamping then
    // covers both ends, 0 and 10000, so handing in -2 cannot bring a row back to unknown.
    struct Case {
        int current, value, want;
    } cases[] = {
        {kProgressUnknown, kProgressUnchanged, kProgressUnknown},  // -1 keeps even "unknown"
        {5000, kProgressUnchanged, 5000},
        {5000, kProgressUnknown, 0},  // -2 handed in is an ordinary value: clamped
        {5000, -30000, 0},
        {0, 10001, 10000},
        {0, 32767, 10000},
        {0, 4321, 4321},
        {10000, 0, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(apply_progress(c.current, c.value), c.want) << c.current << " " << c.value;
}

TEST(StatusProgress, TheBarShowsUploadThenDownloadOrThePole) {
    // The full bar is 200 columns for either direction, so a value is divided by 50 and the
    // remainder dropped. An upload from 1 to 9999 decides alone: 9999 gives 199 whatever the
    // download says. At 10000 the download takes over on the same scale, and 2500 gives 50. The
    // result -1 asks for the pole.
    struct Case {
        int upload, download, want;
    } cases[] = {
        {kProgressUnknown, kProgressUnknown, -1},
        {0, 7000, -1},  // nothing sent yet: the pole
        {5000, kProgressUnknown, 100},
        {9999, 10000, 199},
        {10000, kProgressUnknown, -1},  // sent, no answer yet
        {10000, 2500, 50},
        {10000, 10000, 200},
        {1, 0, 0},  // started, less than a pixel: the empty track
        {49, 0, 0},
        {50, 0, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(bar_fill_width(c.upload, c.download), c.want) << c.upload << " " << c.download;
}

TEST(StatusRowsModel, RowsAreAddedResetChangedAndRemovedInOrder) {
    StatusRows rows;
    // The integers serve as keys by their addresses; their values play no part.
    int a = 0, b = 0, c = 0;
    EXPECT_TRUE(rows.add(&a));
    EXPECT_TRUE(rows.add(&b));
    EXPECT_TRUE(rows.add(&c));
    auto s = rows.get(&a);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->upload, kProgressUnknown);
    EXPECT_EQ(s->download, kProgressUnknown);
    EXPECT_EQ(s->third, kProgressUnknown);
    EXPECT_EQ(s->text, "");

    // After the text come download, upload and third, in that order. So 20000 reaches the upload,
    // clamped to 10000, while the download keeps its unknown value.
    ASSERT_TRUE(rows.change(&b, "Connecting to host...", kProgressUnchanged, 20000, 3));
    s = rows.get(&b);
    EXPECT_EQ(s->text, "Connecting to host...");
    EXPECT_EQ(s->upload, 10000);
    EXPECT_EQ(s->download, kProgressUnknown);
    EXPECT_EQ(s->third, 3);
    ASSERT_TRUE(rows.change(&b, std::nullopt, 400, kProgressUnchanged, kProgressUnchanged));
    s = rows.get(&b);
    EXPECT_EQ(s->text, "Connecting to host...");  // no text: kept
    EXPECT_EQ(s->download, 400);
    EXPECT_EQ(s->upload, 10000);
    // An owner without a row, null included, gets null back and no row is made for it: the size
    // checked below is still 3.
    EXPECT_EQ(rows.change(nullptr, "x", 1, 1, 1), nullptr);
    int stranger = 0;
    EXPECT_EQ(rows.change(&stranger, "x", 1, 1, 1), nullptr);

    // A second add resets the row where it stands.
    EXPECT_FALSE(rows.add(&b));
    EXPECT_EQ(rows.size(), 3u);
    // The row keeps index 1 between its neighbours, so resetting it does not change the order of
    // the rows.
    EXPECT_EQ(rows.at(1).owner, &b);
    EXPECT_EQ(rows.get(&b)->text, "");
    EXPECT_EQ(rows.get(&b)->upload, kProgressUnknown);

    EXPECT_TRUE(rows.remove(&a));
    EXPECT_FALSE(rows.remove(&a));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows.at(0).owner, &b);  // the later rows moved up
    EXPECT_EQ(rows.at(1).owner, &c);
}

// Fits when the text is at most `limit` bytes: monotone like a width.
auto at_most(std::size_t limit) {
    // The limit is captured by value because the returned function outlives this call.
    return [limit](std::string_view t) { return t.size() <= limit; };
}

TEST(StatusText, ALongTextIsCutWithDotsOrDropped) {
    // The three dots count towards the limit, so 11 leaves room for 8 letters. At least five
    // characters must stay, which makes 8 the smallest limit that still gives a cut text. With two
    // bytes per "é", a limit of 14 holds 5 * 2 + 3 = 13 bytes, and a sixth character needs 15.
    struct Case {
        const char* text;
        std::size_t limit;
        const char* want;
    } cases[] = {
        {"short", 10, "short"},
        {"abcdefghijkl", 12, "abcdefghijkl"},
        {"abcdefghijkl", 11, "abcdefgh..."},
        {"abcdefghijkl", 10, "abcdefg..."},
        {"abcdefghijkl", 8, "abcde..."},  // five characters stay
        {"abcdefghijkl", 7, ""},          // four would: no text
        {"abcde", 4, ""},
        {"abcdef", 5, ""},
        // Characters, not bytes: an "é" is never split.
        {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 14, "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9..."},
        {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 15, "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9..."},
        {"", 0, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(cut_text(c.text, at_most(c.limit)), c.want) << c.text << " " << c.limit;
}

TEST(StatusText, ALongAddressCostsFewMeasurements) {
    const std::string url = "http://example.test/" + std::string(100000, 'a');
    int measured = 0;
    const std::string cut = cut_text(url, [&](std::string_view t) {
        ++measured;
        return t.size() <= 60;
    });
    EXPECT_EQ(cut, url.substr(0, 57) + "...");
    // Halving the range takes about 17 steps for these 100020 characters, while dropping one
    // character at a time would take nearly 100000 measurements.
    EXPECT_LT(measured, 40);
}

TEST(StatusWindowSize, TheWindowFitsItsRowsAndStaysOnTheDesktop) {
    const Rect desk{0, 0, 1024, 768};
    // The wanted height is the header plus 45 for each row and 45 more: 100 + 2 * 45 + 45 = 235.
    // The width is at least 500, and both sizes are limited to the desktop's less 20. A window
    // reaching too far down moves up to leave 20 free: 768 - 20 - 190 = 558. On the small screen
    // 1045 is cut to 580 and the top goes to 5.
    struct Case {
        const char* what;
        Rect current;
        int header;
        std::size_t rows;
        bool grow_only;
        Rect desktop;
        Rect want;
        bool moved_x, moved_y;
    } cases[] = {
        {"narrow, no rows", {100, 100, 300, 150}, 100, 0, false, desk, {100, 100, 500, 145}, false, false},
        {"two rows", {100, 100, 640, 150}, 100, 2, false, desk, {100, 100, 640, 235}, false, false},
        {"painted header", {100, 100, 500, 150}, 60, 1, false, desk, {100, 100, 500, 150}, false, false},
        {"grow only keeps a taller window", {100, 100, 500, 400}, 100, 1, true, desk, {100, 100, 500, 400}, false, false},
        {"shrinks without grow only", {100, 100, 500, 400}, 100, 1, false, desk, {100, 100, 500, 190}, false, false},
        {"near the bottom moves up", {100, 600, 500, 150}, 100, 1, false, desk, {100, 558, 500, 190}, false, true},
        {"exactly 20 above stays", {100, 558, 500, 150}, 100, 1, false, desk, {100, 558, 500, 190}, false, false},
        {"twenty rows on a small screen", {100, 100, 500, 150}, 100, 20, false, {0, 0, 800, 600},
         {100, 5, 500, 580}, false, true},
        {"near the right edge moves left", {900, 100, 300, 150}, 100, 0, false, desk, {504, 100, 500, 145}, true, false},
        {"a desktop narrower than the window", {0, 0, 300, 150}, 100, 0, false, {0, 0, 400, 600},
         {5, 0, 380, 145}, true, false},
        {"a desktop that does not start at 0", {0, 700, 500, 150}, 100, 0, false, {200, 100, 1024, 700},
         {0, 635, 500, 145}, false, true},
    };
    for (const Case& c : cases) {
        const Fitted f = fit_window(c.current, c.header, c.rows, c.grow_only, c.desktop);
        EXPECT_EQ(f.frame, c.want) << c.what << ": " << f.frame.x << "," << f.frame.y << " " << f.frame.width << "x"
                                   << f.frame.height;
        EXPECT_EQ(f.moved_x, c.moved_x) << c.what;
        EXPECT_EQ(f.moved_y, c.moved_y) << c.what;
    }
}

TEST(StatusNoWindow, RowsAreKeptAndPromptsAreNotAnswered) {
    std::unique_ptr<StatusWindow> w = make_status_window(StatusWindowSetup{{}, true});
    ASSERT_TRUE(w);
    EXPECT_FALSE(w->has_window());
    int a = 0;
    w->add_row(&a);
    w->change(&a, "Uploading form: 3K of 6K", kProgressUnchanged, 5000);
    ASSERT_TRUE(w->row(&a));
    EXPECT_EQ(w->row(&a)->upload, 5000);
    EXPECT_EQ(w->row(&a)->text, "Uploading form: 3K of 6K");
    w->remove_row(&a);
    EXPECT_EQ(w->row_count(), 0u);
    w->show_now();
    EXPECT_FALSE(w->is_shown());
    EXPECT_EQ(w->next_wake_ms(), -1);
    Credentials got;
    // A name set beforehand shows that a prompt without an answer leaves the caller's credentials
    // as they were.
    got.user = "kept";
    for (bool ask_user : {true, false}) {
        EXPECT_EQ(w->ask_credentials(PromptRequest{"Members", "example.test", ask_user}, got), PromptAnswer::not_answered);
        EXPECT_EQ(got.user, "kept");
    }
}

TEST(StatusNoWindow, WithoutADisplayTheFactoryMakesNoWindow) {
    const char* names[] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    std::string saved[3];
    bool had[3];
    for (int i = 0; i < 3; ++i) {
        const char* v = std::getenv(names[i]);
        // The flag tells a variable set to an empty string from one that was not set, which the
        // saved text alone could not.
        had[i] = v != nullptr;
        // The text is copied before unsetenv, since the pointer from getenv need not stay valid
        // after the environment changes.
        if (v) saved[i] = v;
        unsetenv(names[i]);
    }
    EXPECT_FALSE(display_available());
    std::unique_ptr<StatusWindow> w = make_status_window({});
    EXPECT_FALSE(w->has_window());
    struct Case {
        const char *name, *value;
        bool want;
    } cases[] = {
        {"WAYLAND_DISPLAY", "wayland-0", true},
        {"DISPLAY", ":0", true},
        {"QT_QPA_PLATFORM", "offscreen", true},
        {"QT_QPA_PLATFORM", "minimal", true},
        {"QT_QPA_PLATFORM", "xcb", false},  // a platform, but no display named for it
        {"DISPLAY", "", false},
    };
    for (const Case& c : cases) {
        setenv(c.name, c.value, 1);
        EXPECT_EQ(display_available(), c.want) << c.name << "=" << c.value;
        // Each case must see its own variable alone: a DISPLAY left over from the second case
        // would make the "xcb" case true.
        unsetenv(c.name);
    }
    // The checks above are EXPECT and not ASSERT, so a failed one still gets here and later tests
    // find the environment as it was.
    for (int i = 0; i < 3; ++i)
        if (had[i]) setenv(names[i], saved[i].c_str(), 1);
}

TEST(StatusSecret, ASecretMovesAndClearsWithoutLeavingItsText) {
    Secret s("hunter2");
    EXPECT_EQ(s.view(), "hunter2");
    EXPECT_STREQ(s.c_str(), "hunter2");
    Secret t(std::move(s));
    // A moved-from std::string may hold any text, so Secret has to empty its source itself. Its
    // c_str() must still give an empty string, not null.
    EXPECT_TRUE(s.empty());
    EXPECT_STREQ(s.c_str(), "");
    EXPECT_EQ(t.view(), "hunter2");
    Secret u("other");
    u = std::move(t);
    EXPECT_EQ(u.view(), "hunter2");
    u.clear();
    EXPECT_TRUE(u.empty());
    EXPECT_EQ(Secret("").size(), 0u);
}

}  // namespace
}  // namespace tb::urlagent
