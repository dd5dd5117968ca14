// The spelling dialog and the check of one edit window: each word the dictionary does not
// know is selected in the edit and shown with its suggestions; the user ignores it
// (once or for the session), changes it, adds it to the own words, or cancels the check.
#pragma once

#include <QDialog>

#include <cstdint>

#include "spell/speller.h"

class QLineEdit;
class QListWidget;

namespace tb::spellcheck {

// End codes of the dialog.
namespace answer {
inline constexpr int kCancel = 2, kIgnore = 10, kIgnoreAll = 11, kChange = 12, kAdd = 13;
}
// Results of a check.
inline constexpr int16_t kDone = 0, kCancelled = -17, kFailed = -1;

class SpellDialog : public QDialog {
  public:
    SpellDialog(QWidget *owner, const QString &word, const std::vector<std::u16string> &suggestions);
    // The word the misspelled one is changed to.
    QString replacement() const;

  private:
    void show_suggestion_menu(const QPoint &at);
    QLineEdit *change_ = nullptr;
    QListWidget *list_ = nullptr;
};

// Checks the words of an edit window (a QTextEdit, QPlainTextEdit or QLineEdit), the
// selection only when asked and there is one.
int16_t check_edit(QWidget *owner, QWidget *edit, bool selectionOnly, Speller &speller);

} // namespace tb::spellcheck
