// Spelling over the spell checker module (Hunspell with the system's en_US dictionary):
// the module's dialog driven by QTest offers "The" for "Teh" and changes it, a cancel ends
// the check with -17, an added word is kept in the spelling folder and accepted again,
// and the page's spelling command checks a field of a built page.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "VQX.h"
#include "binding/spell_checker.h"
#include "XFDL.h"
#include "formNodeP.h"
#include "items/field_item.h"
#include "items/field_widget.h"
#include "items/rich_field_cache.h"
#include "offscreen_system.h"
#include "page/format_checks.h"
#include "page/page_view.h"
#include "platform/ui/message_box.h"
#include "spell/speller.h"
#include "tamberly/legacy_forms.h"

namespace tb::viewer {
namespace {

class System : public test::OffscreenSystem {
  public:
    System() : OffscreenSystem("viewer_spelling") {}

  protected:
    void started() override {
        // The viewer's own extensions: the spell checker module.
        ASSERT_EQ(VQXScanForExtensions(TB_STAGE_BIN "/extensions", 0), 0);
        cache_ = new RichFieldCache;
    }
    void ending() override {
        spell_checker().shutdown();
        delete cache_;
        cache_ = nullptr;
    }

  private:
    RichFieldCache *cache_ = nullptr;
};
::testing::Environment *const g_system = ::testing::AddGlobalTestEnvironment(new System);

// A private spelling folder, removed at the end.
struct Folder {
    std::string path;
    Folder() {
        char tmpl[] = "/tmp/tb_spelling_XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~Folder() { std::filesystem::remove_all(path); }
};

// What the spelling dialog showed, and the button the "user" pressed in it.
struct Shown {
    QString word;
    QStringList suggestions;
};

// Answers every spelling dialog that opens while it lives with `press` (the button's
// object name), recording what the dialog showed.
class DialogDriver {
  public:
    explicit DialogDriver(std::vector<std::string> presses) : presses_(std::move(presses)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start(5);
    }
    std::vector<Shown> shown;

  private:
    void poll() {
        QWidget *w = QApplication::activeModalWidget();
        // Each dialog is answered once (a later one may live at the same address).
        if (!w || w->objectName() != QStringLiteral("spelling") || w->property("tbAnswered").toBool()) return;
        w->setProperty("tbAnswered", true);
        auto cancel = [w] {
            if (auto *b = w->findChild<QPushButton *>(QStringLiteral("cancel"))) QTest::mouseClick(b, Qt::LeftButton);
        };
        Shown s;
        if (auto *l = w->findChild<QLabel *>(QStringLiteral("word"))) s.word = l->text();
        if (auto *list = w->findChild<QListWidget *>(QStringLiteral("suggestions")))
            for (int i = 0; i < list->count(); ++i) s.suggestions << list->item(i)->text();
        shown.push_back(s);
        std::string press = next_ < presses_.size() ? presses_[next_++] : "cancel";
        // "change:WORD" picks the suggestion WORD first.
        if (press.rfind("change:", 0) == 0) {
            QString word = QString::fromStdString(press.substr(7));
            auto *list = w->findChild<QListWidget *>(QStringLiteral("suggestions"));
            ASSERT_NE(list, nullptr);
            QList<QListWidgetItem *> found = list->findItems(word, Qt::MatchExactly);
            if (found.isEmpty()) {
                ADD_FAILURE() << press << " is not offered";
                cancel();
                return;
            }
            QRect r = list->visualItemRect(found.front());
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, r.center());
            press = "change";
        }
        auto *b = w->findChild<QPushButton *>(QString::fromStdString(press));
        if (!b) {
            ADD_FAILURE() << "no button " << press;
            cancel();
            return;
        }
        QTest::mouseClick(b, Qt::LeftButton);
    }
    std::vector<std::string> presses_;
    size_t next_ = 0;
    QTimer timer_;
};

struct Checker {
    SpellChecker checker;
    Folder folder;
    Checker() {
        EXPECT_EQ(checker.bind(), 0);
        checker.init(folder.path);
        checker.check_spelling(0, 0, false); // a session begins
    }
};

TEST(SpellingModule, TehIsOfferedTheAndChanged) {
    Checker c;
    QTextEdit edit;
    edit.setPlainText("Teh cat sat");
    DialogDriver driver({"change:The"});
    EXPECT_EQ(c.checker.check_spelling(0, reinterpret_cast<uintptr_t>(static_cast<QWidget *>(&edit)), false), 0);
    ASSERT_EQ(driver.shown.size(), 1u);
    EXPECT_EQ(driver.shown[0].word, "Teh");
    EXPECT_TRUE(driver.shown[0].suggestions.contains("The")) << driver.shown[0].suggestions.join(",").toStdString();
    EXPECT_EQ(edit.toPlainText(), "The cat sat");
}

TEST(SpellingModule, CancelEndsTheCheckWithMinus17) {
    Checker c;
    QTextEdit edit;
    edit.setPlainText("Teh cat and teh dog");
    DialogDriver driver({"cancel"});
    EXPECT_EQ(c.checker.check_spelling(0, reinterpret_cast<uintptr_t>(static_cast<QWidget *>(&edit)), false), -17);
    EXPECT_EQ(driver.shown.size(), 1u);
    EXPECT_EQ(edit.toPlainText(), "Teh cat and teh dog");
}

TEST(SpellingModule, SelectionOnlyChecksTheSelectedWords) {
    Checker c;
    QTextEdit edit;
    edit.setPlainText("Teh cat and teh dgo");
    QTextCursor cursor = edit.textCursor();
    cursor.setPosition(12);
    cursor.setPosition(19, QTextCursor::KeepAnchor);
    edit.setTextCursor(cursor);
    DialogDriver driver({"ignore", "change:dog"});
    EXPECT_EQ(c.checker.check_spelling(0, reinterpret_cast<uintptr_t>(static_cast<QWidget *>(&edit)), true), 0);
    ASSERT_EQ(driver.shown.size(), 2u);
    EXPECT_EQ(driver.shown[0].word, "teh");
    EXPECT_EQ(driver.shown[1].word, "dgo");
    EXPECT_EQ(edit.toPlainText(), "Teh cat and teh dog") << "the first Teh lies outside the selection";
}

TEST(SpellingModule, AnAddedWordPersists) {
    Checker c;
    QTextEdit edit;
    edit.setPlainText("Zorblaxian tea");
    {
        DialogDriver driver({"add"});
        EXPECT_EQ(c.checker.check_spelling(0, reinterpret_cast<uintptr_t>(static_cast<QWidget *>(&edit)), false), 0);
        EXPECT_EQ(driver.shown.size(), 1u);
    }
    // Kept in the spelling folder, owner-only, and accepted by a speller that reads it.
    std::string file = c.folder.path + "/userwords.txt";
    std::ifstream in(file);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line, "Zorblaxian");
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    spellcheck::Speller fresh(c.folder.path);
    ASSERT_TRUE(fresh.ready());
    EXPECT_TRUE(fresh.correct(u"Zorblaxian"));
    EXPECT_FALSE(fresh.correct(u"Zorblaxians"));
    // The module, told the folder again, asks nothing.
    c.checker.init(c.folder.path);
    DialogDriver none({});
    EXPECT_EQ(c.checker.check_spelling(0, reinterpret_cast<uintptr_t>(static_cast<QWidget *>(&edit)), false), 0);
    EXPECT_TRUE(none.shown.empty());
}

TEST(SpellingWords, WordsOfAText) {
    struct Case {
        std::u16string text;
        std::vector<std::u16string> words;
    } cases[] = {
        {u"Teh cat", {u"Teh", u"cat"}},
        {u"don't  stop.", {u"don't", u"stop"}},
        {u"'quoted' r2d2 x", {u"quoted", u"x"}},
        {u"", {}},
        {u"été naïve", {u"été", u"naïve"}},
    };
    for (const Case &c : cases) {
        std::vector<std::u16string> got;
        for (const spellcheck::WordSpan &w : spellcheck::words_of(c.text))
            got.push_back(c.text.substr(static_cast<size_t>(w.start), static_cast<size_t>(w.length)));
        EXPECT_EQ(got, c.words);
    }
}

// The page's spelling command on a field of a built page: the field's text is changed and
// taken into the form, and the finished message names the whole field.
TEST(PageSpelling, TheFocusedFieldIsCheckedAndItsValueWritten) {
    VQSObject form = ZFLReadForm((std::string(TB_VIEWER_FORMS) + "/field-fill.xfdl").c_str(), 0x300000);
    ASSERT_NE(form, nullptr);
    {
        PageContext ctx;
        ctx.form = [form] { return form; };
        ctx.zoom = [] { return 100; };
        ctx.preference = [](uint32_t) { return false; };
        ctx.apiCallInProgress = [] { return true; };
        PageViewWidget view(nullptr, ctx);
        ASSERT_TRUE(view.build_page("PAGE1"));
        view.resize(420, 260);
        view.show();
        QApplication::processEvents();
        FieldItem *field = nullptr;
        ListCursor cursor = nullptr;
        while (MeasurableItem *m = view.form_pane()->items()->get_next(cursor))
            if (auto *f = dynamic_cast<FieldItem *>(m); f && !field && f->edit_state(true) == 0 && f->is_active()) field = f;
        ASSERT_NE(field, nullptr);
        field->field_widget()->setPlainText("Teh");
        Folder folder;
        spell_checker().init(folder.path);
        ui::script_boxes({1});
        DialogDriver driver({"change:The"});
        EXPECT_EQ(spell_check_item(view, view.form_pane(), field, true), 0);
        std::vector<ui::BoxRecord> boxes = ui::take_box_records();
        ui::end_box_script();
        ASSERT_EQ(driver.shown.size(), 1u);
        EXPECT_EQ(field->value().value_or(""), "The");
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_NE(boxes[0].text.find("whole"), std::string::npos) << boxes[0].text;
        // A label cannot be checked: -6 and message 8041.
        ui::script_boxes({1});
        EXPECT_EQ(spell_check_item(view, view.form_pane(), nullptr, true), -6);
        boxes = ui::take_box_records();
        ui::end_box_script();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_NE(boxes[0].text.find("active, read-write text field"), std::string::npos);
    }
    ZFLDestroy(form);
}

} // namespace
} // namespace tb::viewer
