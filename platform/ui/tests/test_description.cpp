// The description reader: every description the bundles carry reads, and damaged ones are
// refused with the line that breaks a rule.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/ui/description.h"

namespace {

using tb::ui::DialogDescription;
using tb::ui::MenuDescription;

// Binary mode hands the bytes over unchanged, so line ends and bad UTF-8 reach the reader as they
// are on disk. A path that can't be opened gives an empty string and no error; the callers notice
// because an empty list fails an assertion and an empty description is refused.
std::string file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// The comment line and the blank line before the head add no control, so exactly five are
// expected. Both quote styles are read, and id -1 may be given twice because labels are exempt
// from the rule that an id is used once.
TEST(UiDescription, ReadsADialogWithQuotingPicturesAndLabels) {
    DialogDescription d;
    std::string why;
    ASSERT_TRUE(tb::ui::read_dialog_description("# head\n\ndialog 150 \"A \\\"quoted\\\" title\"\n"
                                                "control 1 default-button \"Done\"\n"
                                                "control -1 label 'Name:'\n"
                                                "control -1 label \"Again:\"\n"
                                                "control 157 text \"Form\\nAttachments\"\n"
                                                "control 155 picture \"\" bitmap 155\n",
                                                150, &d, &why))
        << why;
    EXPECT_EQ(d.title, "A \"quoted\" title");
    ASSERT_EQ(d.controls.size(), 5u);
    EXPECT_EQ(d.controls[1].id, -1);
    EXPECT_EQ(d.controls[1].text, "Name:");
    // The reader resolves an escaped quote but leaves a backslash followed by n as two characters.
    // Only shown_text turns that pair into a line break, so code that displays a text has to go
    // through it.
    EXPECT_EQ(d.controls[3].text, "Form\\nAttachments");
    EXPECT_EQ(tb::ui::shown_text(d.controls[3].text), "Form\nAttachments");
    EXPECT_EQ(d.controls[4].picture, tb::ui::PictureKind::bitmap);
    EXPECT_EQ(d.controls[4].pictureId, 155);
}

// Each case is built to break one rule and has to be refused for that rule. An expected id of 0
// accepts whatever id the head names, so most cases get past the id check to the fault they are
// about; "other id" asks for 150 and gets 151.
TEST(UiDescription, RefusesDamagedDescriptions) {
    // 71680 characters in one title also exceed the limit on a single text. The expected reason
    // has no line number, which shows that the total size is checked before the lines are read.
    const std::string big(70 * 1024, 'x');
    std::string many = "dialog 9 \"t\"\n";
    // The ids 0 to 299 are all different, so the limit of 256 entries is what stops the reader and
    // not the rule against repeated ids.
    for (int i = 0; i < 300; ++i) many += "control " + std::to_string(i) + " text \"\"\n";
    struct Case {
        const char *what;
        // A std::string and not a char pointer, because the NUL case holds a zero byte in the
        // middle. It is built with its length of 16, as a plain literal would end at that byte.
        std::string text;
        int expected;
        const char *reason;
    } cases[] = {
        {"empty", "", 0, "empty description"},
        {"comments only", "# x\n\n", 0, "empty description"},
        {"other id", "dialog 151 \"t\"\n", 150, "line 1: the description names another dialog"},
        {"no title", "dialog 150\n", 0, "line 1: expected"},
        {"id zero", "dialog 0 \"t\"\n", 0, "line 1: expected"},
        {"id too big", "dialog 65536 \"t\"\n", 0, "line 1: expected"},
        {"menu head", "menu 150\n", 0, "line 1: expected"},
        {"open quote", "dialog 150 \"t\ncontrol 1 button \"x\"\n", 0, "line 1: open quote"},
        {"unknown kind", "dialog 150 \"t\"\ncontrol 1 slider \"x\"\n", 0, "line 2: expected"},
        {"negative id of a button", "dialog 150 \"t\"\ncontrol -1 button \"x\"\n", 0, "line 2: control id"},
        {"id twice", "dialog 150 \"t\"\ncontrol 3 button \"x\"\ncontrol 3 text \"y\"\n", 0,
         "line 3: control id given twice"},
        {"bitmap on a button", "dialog 150 \"t\"\ncontrol 3 button \"x\" bitmap 2\n", 0, "line 2: only pictures"},
        {"picture word", "dialog 150 \"t\"\ncontrol 3 picture \"\" photo 2\n", 0, "line 2: expected 'bitmap'"},
        {"five words", "dialog 150 \"t\"\ncontrol 3 picture \"\" bitmap\n", 0, "line 2: expected"},
        {"not UTF-8", "dialog 150 \"t\xff\"\n", 0, "description is not UTF-8"},
        {"NUL", std::string("dialog 150 \"t\0\"\n", 16), 0, "description is not UTF-8"},
        {"too large", "dialog 150 \"" + big + "\"\n", 0, "description larger than"},
        {"long text", "dialog 150 \"" + std::string(2000, 'a') + "\"\n", 0, "line 1: text longer than"},
        {"too many controls", many, 0, "more than 256 entries"},
    };
    for (const Case &c : cases) {
        DialogDescription d;
        // A marker set beforehand shows that a refused description leaves the caller's object as
        // it was.
        d.title = "untouched";
        std::string why;
        EXPECT_FALSE(tb::ui::read_dialog_description(c.text, c.expected, &d, &why)) << c.what;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. The reasons in the table may stop before the wording or the limit that follows.
        EXPECT_EQ(why.rfind(c.reason, 0), 0u) << c.what << ": " << why;
        EXPECT_EQ(d.title, "untouched") << c.what;
    }
}

TEST(UiDescription, ReadsAndRefusesMenus) {
    MenuDescription m;
    std::string why;
    ASSERT_TRUE(tb::ui::read_menu_description("menu 101\npopup \"\"\nitem 5 \"A\"\nseparator\nitem 6 \"&B\"\n", 101,
                                              &m, &why))
        << why;
    // Popup, item, separator and item each take an entry, so the item with id 6 stands at index 3.
    ASSERT_EQ(m.entries.size(), 4u);
    EXPECT_EQ(m.entries[3].id, 6);
    // In order: an item before the first popup, an item id given twice, a popup without its text,
    // a word too many in the head, and the head of a dialog.
    const char *bad[] = {"menu 101\nitem 5 \"A\"\n", "menu 101\npopup \"\"\nitem 5 \"A\"\nitem 5 \"B\"\n",
                         "menu 101\npopup\n", "menu 101 x\n", "dialog 101 \"t\"\n"};
    for (const char *text : bad) EXPECT_FALSE(tb::ui::read_menu_description(text, 101, &m, &why)) << text;
}

// Every description the four bundle lists name reads under its own id.
TEST(UiDescription, EveryBundleDescriptionReads) {
    const std::string root = TB_SOURCE_DIR;
    const char *lists[] = {"/msgs/resources/msgs_en.res", "/msgs/resources/msgs_fr_CA.res",
                           "/viewmsgs/resources/viewmsgs_en.res", "/viewmsgs/resources/viewmsgs_fr_CA.res"};
    int dialogs = 0, menus = 0;
    for (const char *list : lists) {
        std::string path = root + list;
        // The slash is kept, so the source named in a list line can be appended directly; sources
        // are relative to the folder of their list.
        std::string folder = path.substr(0, path.rfind('/') + 1);
        std::istringstream in(file(path));
        ASSERT_FALSE(in.str().empty()) << path;
        std::string type, id, kind, source;
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            // Blank lines, lines of fewer than four words and resources of other types are passed
            // over.
            if (!(words >> type >> id >> kind >> source) || (type != "dialog" && type != "menu")) continue;
            std::string text = file(folder + source);
            std::string why;
            if (type == "dialog") {
                DialogDescription d;
                EXPECT_TRUE(tb::ui::read_dialog_description(text, std::stoi(id), &d, &why)) << source << ": " << why;
                ++dialogs;
            } else {
                MenuDescription m;
                EXPECT_TRUE(tb::ui::read_menu_description(text, std::stoi(id), &m, &why)) << source << ": " << why;
                ++menus;
            }
        }
    }
    // 28 dialogs and 2 menus. Without exact totals, a list whose lines no longer matched the
    // filter above would pass with nothing read.
    EXPECT_EQ(dialogs, 2 * 4 + 2 * 10);
    EXPECT_EQ(menus, 2);
}

} // namespace
