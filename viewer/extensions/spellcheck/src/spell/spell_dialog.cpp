/*
 * Walks through the words of a text widget and opens a modal dialog for each one the speller does
 * not accept. check_edit drives the loop: it reads the text afresh, finds the next unknown word,
 * selects it, runs a SpellDialog and acts on its end code. EditAccess hides which of the three Qt
 * edit classes is being worked on. The dialog only collects an answer and a replacement; changes
 * to the edit and to the speller are made by check_edit after the dialog has closed.
 */
#include "spell/spell_dialog.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>

#include <memory>

#include "viewerkit/bundle_dialogs.h"
#include "viewerkit/messages.h"

namespace tb::spellcheck {
namespace {

// The spelling menu of the viewer bundle: sixteen suggestion entries, Ignore All and Add.
constexpr uint32_t kSpellingMenu = 101;
// The suggestion ids are contiguous, 40013 to 40028, so an id minus the first gives the row in the
// list.
constexpr int kFirstSuggestion = 40013, kSuggestionEntries = 16, kMenuIgnoreAll = 40030, kMenuAdd = 40031;

// The code passed to done() is what exec() returns to check_edit. Auto-default is off so that
// Enter does not press whichever button has the focus.
QPushButton *button(QDialog *d, QBoxLayout *row, const char *name, const QString &text, int code) {
    auto *b = new QPushButton(text, d);
    b->setObjectName(QString::fromLatin1(name));
    b->setAutoDefault(false);
    QObject::connect(b, &QPushButton::clicked, d, [d, code] { d->done(code); });
    row->addWidget(b);
    return b;
}

// The edit's text and its selection, whatever kind of edit it is.
struct EditAccess {
    // At most one of these is set, since none of the three classes derives from another. The other
    // methods fall through to the last kind without a test, so valid() must hold before they are
    // called.
    QTextEdit *rich = nullptr;
    QPlainTextEdit *plain = nullptr;
    QLineEdit *line = nullptr;

    bool valid() const { return rich || plain || line; }
    QString text() const {
        if (rich) return rich->toPlainText();
        if (plain) return plain->toPlainText();
        return line->text();
    }
    std::pair<int, int> selection() const {
        if (line) {
            // QLineEdit gives -1 as the start when nothing is selected; an empty range is returned
            // instead, as a text cursor without a selection would give.
            if (!line->hasSelectedText()) return {0, 0};
            return {line->selectionStart(), line->selectionStart() + static_cast<int>(line->selectedText().size())};
        }
        QTextCursor c = rich ? rich->textCursor() : plain->textCursor();
        return {c.selectionStart(), c.selectionEnd()};
    }
    void select(int start, int length) {
        if (line) {
            line->setSelection(start, length);
            return;
        }
        // textCursor() returns a copy, so the moved cursor has to be set back on the edit to have
        // an effect.
        QTextCursor c = rich ? rich->textCursor() : plain->textCursor();
        c.setPosition(start);
        c.setPosition(start + length, QTextCursor::KeepAnchor);
        if (rich) rich->setTextCursor(c), rich->ensureCursorVisible();
        else plain->setTextCursor(c), plain->ensureCursorVisible();
    }
    // Replaces the selected word as typing would, so the field hears of the change.
    void replace(int start, int length, const QString &with) {
        // Inserting over a selection removes it first, which is what makes this a replacement. An
        // empty text thus deletes the word.
        select(start, length);
        if (line) line->insert(with);
        else if (rich) rich->textCursor().insertText(with);
        else plain->textCursor().insertText(with);
    }
};

} // namespace

SpellDialog::SpellDialog(QWidget *owner, const QString &word, const std::vector<std::u16string> &suggestions)
    : QDialog(owner) {
    setWindowTitle(QStringLiteral("Spelling"));
    setObjectName(QStringLiteral("spelling"));
    auto *column = new QVBoxLayout(this);
    auto *notFound = new QLabel(word, this);
    notFound->setObjectName(QStringLiteral("word"));
    column->addWidget(new QLabel(QStringLiteral("Not in the dictionary:"), this));
    column->addWidget(notFound);
    column->addWidget(new QLabel(QStringLiteral("Change to:"), this));
    change_ = new QLineEdit(this);
    change_->setObjectName(QStringLiteral("change-to"));
    column->addWidget(change_);
    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("suggestions"));
    for (const std::u16string &s : suggestions) list_->addItem(QString::fromStdU16String(s));
    column->addWidget(list_);
    // Without suggestions the word itself is offered, ready to be corrected by hand. The first row
    // is made current before the signal is connected, as the field already holds its text.
    change_->setText(suggestions.empty() ? word : QString::fromStdU16String(suggestions.front()));
    if (!suggestions.empty()) list_->setCurrentRow(0);
    connect(list_, &QListWidget::currentTextChanged, change_, &QLineEdit::setText);
    connect(list_, &QListWidget::itemDoubleClicked, this, [this] { done(answer::kChange); });
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(list_, &QWidget::customContextMenuRequested, this, &SpellDialog::show_suggestion_menu);
    auto *row = new QHBoxLayout;
    button(this, row, "ignore", QStringLiteral("&Ignore"), answer::kIgnore);
    button(this, row, "ignore-all", QStringLiteral("I&gnore All"), answer::kIgnoreAll);
    // The default button, so Enter in the line edit accepts the change.
    button(this, row, "change", QStringLiteral("&Change"), answer::kChange)->setDefault(true);
    button(this, row, "add", QStringLiteral("&Add"), answer::kAdd);
    button(this, row, "cancel", QStringLiteral("Cancel"), answer::kCancel);
    column->addLayout(row);
}

QString SpellDialog::replacement() const { return change_->text(); }

// Offers the same answers as the buttons from a menu on the list, and does nothing when the bundle
// has no such menu.
void SpellDialog::show_suggestion_menu(const QPoint &at) {
    ui::MenuDescription description;
    if (!viewer::bundle_menu(kSpellingMenu, &description)) return;
    std::vector<std::unique_ptr<QMenu>> menus = ui::build_menus(description, this);
    if (menus.empty()) return;
    QMenu &menu = *menus.front();
    // The suggestion entries take the suggestions; those without one go.
    for (QAction *a : menu.actions()) {
        // actions() returned a copy of the list, so removing an entry does not disturb the loop.
        // With two suggestions, ids 40013 and 40014 get their texts and 40015, row 2, is removed.
        int id = a->data().toInt();
        if (id >= kFirstSuggestion && id < kFirstSuggestion + kSuggestionEntries) {
            int row = id - kFirstSuggestion;
            if (row < list_->count()) a->setText(list_->item(row)->text());
            else menu.removeAction(a);
        }
    }
    // The position arrives in viewport coordinates because the list is a scroll area.
    QAction *chosen = menu.exec(list_->viewport()->mapToGlobal(at));
    if (!chosen) return;
    int id = chosen->data().toInt();
    if (id == kMenuIgnoreAll) done(answer::kIgnoreAll);
    else if (id == kMenuAdd) done(answer::kAdd);
    else if (id >= kFirstSuggestion && id < kFirstSuggestion + kSuggestionEntries) {
        // The field is filled before the dialog ends, since replacement() reads the field and not
        // the list.
        change_->setText(chosen->text());
        done(answer::kChange);
    }
}

int16_t check_edit(QWidget *owner, QWidget *edit, bool selectionOnly, Speller &speller) {
    EditAccess e{qobject_cast<QTextEdit *>(edit), qobject_cast<QPlainTextEdit *>(edit),
                 qobject_cast<QLineEdit *>(edit)};
    if (!e.valid()) return kFailed;
    auto [from, to] = selectionOnly ? e.selection() : std::pair<int, int>{0, 0};
    // An end of -1 stands for the end of the text, whatever its length becomes during the check.
    if (from == to) from = 0, to = -1; // no selection: the whole text
    int pos = from;
    for (;;) {
        // Read again on each pass, because a change shifts the places of the words behind it.
        std::u16string text = e.text().toStdU16String();
        int limit = to < 0 ? static_cast<int>(text.size()) : to;
        WordSpan next{-1, 0};
        for (const WordSpan &w : words_of(text)) {
            // Only words wholly inside the range count; one cut by the edge of the selection is
            // skipped. In "Teh cat and teh dgo" with 12 to 19 selected, "teh" and "dgo" are
            // checked and the first "Teh" is not.
            if (w.start < pos || w.start + w.length > limit) continue;
            if (!speller.correct(text.substr(static_cast<size_t>(w.start), static_cast<size_t>(w.length)))) {
                next = w;
                break;
            }
        }
        if (next.start < 0) return kDone;
        std::u16string word = text.substr(static_cast<size_t>(next.start), static_cast<size_t>(next.length));
        e.select(next.start, next.length);
        SpellDialog dialog(owner ? owner : edit->window(), QString::fromStdU16String(word), speller.suggestions(word));
        int answer;
        {
            // The scope covers just the time the dialog is open and ends before the answer is
            // acted on.
            viewer::ApiCallScope busy;
            answer = dialog.exec();
        }
        switch (answer) {
        // Moves past this occurrence only; the same word further on is asked about again.
        case answer::kIgnore: pos = next.start + next.length; break;
        case answer::kIgnoreAll:
            speller.ignore(word);
            pos = next.start + next.length;
            break;
        case answer::kAdd:
            speller.add(word);
            pos = next.start + next.length;
            break;
        case answer::kChange: {
            QString with = dialog.replacement();
            e.replace(next.start, next.length, with);
            // The end of the selection moves with the text. Changing "dgo" at 16 to "dogs" with an
            // end of 19 gives grown 1, an end of 20 and a pos of 20. The replacement itself is not
            // checked.
            int grown = static_cast<int>(with.size()) - next.length;
            if (to >= 0) to += grown;
            pos = next.start + static_cast<int>(with.size());
            break;
        }
        // Takes Cancel and also Escape, which ends a QDialog with 0. Changes made earlier in the
        // check stay in the edit.
        default: return kCancelled;
        }
    }
}

} // namespace tb::spellcheck
