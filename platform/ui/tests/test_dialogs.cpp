// Every dialog and menu of the API and viewer bundles builds from its description, with
// the control ids, kinds and texts that the resource step's own reader (Python's shlex, in
// tools/gen/restable.py) finds in it; a damaged description builds nothing.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QGroupBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

#include <stdio.h>

#include <fstream>
#include <sstream>

#include "platform/ui/dialog_builder.h"
#include "qt_app.h"

namespace {

// A file that can't be opened gives an empty string, which then fails as a description.
std::string file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// What restable.py reads in every dialog and menu of a list: [[type, id, [words...]...]].
QJsonArray python_descriptions(const std::string &list) {
    // The Python program sits between double quotes for the shell, so it uses only single quotes
    // itself. The list's path follows as sys.argv[1], and -B keeps Python from writing bytecode
    // into the source tree. json.dumps escapes everything outside ASCII, so accented texts arrive
    // intact whatever the locale.
    std::string cmd = "python3 -B -c \"import sys, os, json; sys.path.insert(0, '" TB_SOURCE_DIR
                      "/tools/gen'); import restable\n"
                      "out = []\n"
                      "base = os.path.dirname(sys.argv[1])\n"
                      "for line in open(sys.argv[1], encoding='utf-8'):\n"
                      "    f = line.split()\n"
                      "    if f and f[0] in ('dialog', 'menu'):\n"
                      "        out.append([f[0], int(f[1]), restable.description(os.path.join(base, f[3]), "
                      "restable.TYPES[f[0]], int(f[1]))])\n"
                      "print(json.dumps(out))\" " +
                      list;
    std::string text;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        while (size_t n = fread(buf, 1, sizeof buf, p)) text.append(buf, n);
        // A failed script gives an empty array. A pipe that can't be opened ends the same way,
        // since empty text parses to an empty document, so the caller has one condition to check.
        if (pclose(p) != 0) return {};
    }
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).array();
}

// QAbstractButton covers push buttons, check boxes and radio buttons alike. A widget of a class
// not tried here gives an empty string, so a control built as the wrong class fails the comparison
// as soon as its description has a text.
QString shown_text_of(QWidget *w) {
    if (auto *l = qobject_cast<QLabel *>(w)) return l->text();
    if (auto *b = qobject_cast<QAbstractButton *>(w)) return b->text();
    if (auto *e = qobject_cast<QLineEdit *>(w)) return e->text();
    if (auto *p = qobject_cast<QPlainTextEdit *>(w)) return p->toPlainText();
    if (auto *t = qobject_cast<QTextEdit *>(w)) return t->toPlainText();
    if (auto *g = qobject_cast<QGroupBox *>(w)) return g->title();
    return QString();
}

// Two independent readers see the same files: the Python one supplies the expected words, and the
// C++ one builds the widgets they are compared with. In the Python result lines[0] is the head,
// with the title as its third word, and the entries start at index 1.
TEST(UiDialogBuilder, EveryBundleDialogAndMenuBuildsWithItsIdsAndTexts) {
    const char *lists[] = {"/msgs/resources/msgs_en.res", "/msgs/resources/msgs_fr_CA.res",
                           "/viewmsgs/resources/viewmsgs_en.res", "/viewmsgs/resources/viewmsgs_fr_CA.res"};
    int built = 0;
    for (const char *list : lists) {
        const std::string path = std::string(TB_SOURCE_DIR) + list;
        QJsonArray all = python_descriptions(path);
        ASSERT_FALSE(all.isEmpty()) << "the resource step's reader gave nothing for " << path;
        std::string folder = path.substr(0, path.rfind('/') + 1);
        std::istringstream in(file(path));
        std::string line;
        // Keyed by type and id together, so a dialog and a menu with the same number stay apart.
        // Resources of other types land here too but are never looked up.
        std::map<std::pair<std::string, int>, std::string> sources;
        while (std::getline(in, line)) {
            std::istringstream w(line);
            std::string type, id, kind, source;
            if (w >> type >> id >> kind >> source) sources[{type, std::atoi(id.c_str())}] = folder + source;
        }
        for (const QJsonValue &v : all) {
            const QJsonArray entry = v.toArray();
            const std::string type = entry[0].toString().toStdString();
            const int id = entry[1].toInt();
            const QJsonArray lines = entry[2].toArray();
            // A key missing from the map yields an empty path and so an empty text, which fails
            // below as a refused description.
            const std::string text = file(sources[{type, id}]);
            if (type == "menu") {
                tb::ui::MenuDescription m;
                std::string why;
                ASSERT_TRUE(tb::ui::read_menu_description(text, id, &m, &why)) << why;
                auto menus = tb::ui::build_menus(m, nullptr);
                // Items of all popups are gathered into one flat list in order, so a changed order
                // fails as well as a changed id or text. Separators and popup titles are left out
                // on both sides.
                std::vector<std::pair<int, QString>> got, want;
                for (auto &menu : menus)
                    for (QAction *a : menu->actions())
                        if (!a->isSeparator()) got.emplace_back(a->data().toInt(), a->text());
                for (qsizetype i = 1; i < lines.size(); ++i) {
                    QJsonArray w = lines[i].toArray();
                    if (w[0].toString() == "item") want.emplace_back(w[1].toString().toInt(), w[2].toString());
                }
                EXPECT_EQ(got, want) << list << " menu " << id;
                ++built;
                continue;
            }
            std::string why;
            auto dialog = tb::ui::build_dialog(text, id, nullptr, {}, &why);
            ASSERT_TRUE(dialog) << list << " dialog " << id << ": " << why;
            EXPECT_EQ(dialog->windowTitle(), lines[0].toArray()[2].toString()) << list << " dialog " << id;
            std::vector<int> want_ids;
            for (qsizetype i = 1; i < lines.size(); ++i) {
                QJsonArray w = lines[i].toArray();
                // The words of a line are JSON strings even where they hold numbers, hence the
                // detour through toString(); a direct toInt() would give 0. The entry's own id
                // above was converted in Python and is a real number.
                const int cid = w[1].toString().toInt();
                // Several labels may share -1, so it identifies no single control and is left out
                // of the lookup and of the id list.
                if (cid == -1) continue;
                want_ids.push_back(cid);
                QWidget *c = dialog->control(cid);
                ASSERT_TRUE(c) << list << " dialog " << id << " control " << cid;
                // The Python reader keeps backslash and n as two characters, while the built
                // control shows a line break there.
                const QString want = w[3].toString().replace(QLatin1String("\\n"), QLatin1String("\n"));
                const QString kind = w[2].toString();
                // Pictures show a pixmap, and shown_text_of has no branch for list and combo
                // boxes, so these are checked by id only.
                if (kind != "picture" && kind != "listbox" && kind != "combobox") {
                    EXPECT_EQ(shown_text_of(c), want) << list << " dialog " << id << " control " << cid;
                }
            }
            std::sort(want_ids.begin(), want_ids.end());
            // Comparing whole lists also catches a control the description doesn't have, which the
            // lookups above would miss.
            EXPECT_EQ(dialog->controlIds(), want_ids) << list << " dialog " << id;
            ++built;
        }
    }
    // 8 + 20 dialogs and 2 menus, 30 in all; a shorter list would otherwise pass unnoticed.
    EXPECT_EQ(built, 2 * 4 + 2 * 10 + 2);
}

TEST(UiDialogBuilder, ADamagedDescriptionBuildsNothing) {
    std::string why;
    EXPECT_FALSE(tb::ui::build_dialog("dialog 150 \"t\"\ncontrol 1 button \"a\"\ncontrol 1 button \"b\"\n", 150,
                                      nullptr, {}, &why));
    EXPECT_EQ(why, "line 3: control id given twice");
    EXPECT_FALSE(tb::ui::build_dialog("dialog 150 \"t\"\n", 151, nullptr, {}, &why));
}

TEST(UiDialogBuilder, ButtonsEndTheDialogAndPicturesComeFromTheSource) {
    int asked = 0;
    auto dialog = tb::ui::build_dialog(
        "dialog 7 \"T\"\ncontrol 1 default-button \"OK\"\ncontrol 2 button \"Cancel\"\ncontrol 3 button \"Other\"\n"
        "control 4 picture \"\" bitmap 155\ncontrol 5 picture \"\" icon 32513\n",
        7, nullptr,
        [&](tb::ui::PictureKind kind, int id) {
            // Counts the calls: two of the five controls are pictures, so the source must be asked
            // exactly twice.
            ++asked;
            if (kind == tb::ui::PictureKind::icon) return tb::ui::standard_icon(id);
            // The width carries the id: 155 % 100 is 55, so the width checked below proves that
            // this id reached the source and that its pixmap ended up in control 4.
            QPixmap p(id % 100, 10);
            // A new pixmap has undefined contents until it is filled.
            p.fill(Qt::gray);
            return p;
        });
    ASSERT_TRUE(dialog);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(qobject_cast<QLabel *>(dialog->control(4))->pixmap().width(), 55);
    EXPECT_FALSE(qobject_cast<QLabel *>(dialog->control(5))->pixmap().isNull());

    struct Case {
        // An action of {true, n} presses the control with id n, and {false, n} ends the dialog
        // from code with result n.
        std::vector<tb::ui::DialogAction> script;
        int result;
    } cases[] = {
        {{{true, 2}}, 2},
        {{{true, 1}}, 1},
        {{}, 1},             // the default button
        {{{true, 3}}, 2},    // a plain button does not end it: closed as cancelled
        {{{false, 42}}, 42}, // ended by code
    };
    // One dialog runs five times, so a result left over from an earlier run would show up here.
    // Taking the records empties them, which is why each round finds exactly one.
    for (const Case &c : cases) {
        tb::ui::script_dialogs(c.script);
        EXPECT_EQ(tb::ui::run_modal(*dialog), c.result);
        auto records = tb::ui::take_dialog_records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].title, "T");
        EXPECT_EQ(records[0].result, c.result);
    }
    // The script is global state; ending it keeps it from answering dialogs of later tests.
    tb::ui::end_dialog_script();
}

} // namespace
