// The dialog builder: one widget per control, laid out top to bottom with the buttons in
// a row at the foot; the modal runner with its script.
#include "platform/ui/dialog_builder.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTextEdit>
#include <QVBoxLayout>

#include <deque>
#include <mutex>

#include "platform/ui/message_box.h"

namespace tb::ui {
namespace {

// The property that carries a control id on every control widget.
constexpr const char *kIdProperty = "tbControlId";

// Titles and control texts go through shown_text first, so a recorded text is the shown form, not
// the raw one of the description.
QString qtext(const std::string &s) { return QString::fromStdString(shown_text(s)); }

bool is_button(ControlKind k) {
    return k == ControlKind::button || k == ControlKind::defaultButton || k == ControlKind::helpButton;
}

// The lock guards the other three fields. An active script whose actions have run out still keeps
// dialogs from running: run_modal then presses default buttons until end_dialog_script.
struct DialogScript {
    std::mutex lock;
    bool active = false;
    std::deque<DialogAction> actions;
    std::vector<DialogRecord> records;
};
DialogScript &dialog_script() {
    static auto *s = new DialogScript;
    return *s;
}

// Searches by property rather than through controls_, so it works on any QDialog run_modal is
// given. The first match in child order wins.
QWidget *find_control(QDialog &dialog, int id) {
    for (QWidget *w : dialog.findChildren<QWidget *>()) {
        // Qt's inner widgets, such as a list's viewport, carry no such property. Their invalid
        // variant would read as 0, so without isValid() they would answer to id 0.
        QVariant v = w->property(kIdProperty);
        if (v.isValid() && v.toInt() == id) return w;
    }
    return nullptr;
}

// Walks nested children too. Lists, combo boxes and rich edits match none of the casts and add
// nothing, and empty texts are left out, so positions in the result do not map to control
// positions.
std::vector<std::string> texts_of(QDialog &dialog) {
    std::vector<std::string> out;
    for (QWidget *w : dialog.findChildren<QWidget *>()) {
        QString t;
        if (auto *l = qobject_cast<QLabel *>(w)) t = l->text();
        else if (auto *b = qobject_cast<QAbstractButton *>(w)) t = b->text();
        else if (auto *p = qobject_cast<QPlainTextEdit *>(w)) t = p->toPlainText();
        else if (auto *e = qobject_cast<QLineEdit *>(w)) t = e->text();
        else if (auto *g = qobject_cast<QGroupBox *>(w)) t = g->title();
        if (!t.isEmpty()) out.push_back(t.toStdString());
    }
    return out;
}

// Null when no button is marked default or the marked one is disabled; run_modal then ends the
// dialog with 2.
QPushButton *default_button(QDialog &dialog) {
    for (QPushButton *b : dialog.findChildren<QPushButton *>())
        if (b->isDefault() && b->isEnabled()) return b;
    return nullptr;
}

} // namespace

QPixmap standard_icon(int id, int size) {
    // A QPixmap cannot be made before the application object exists.
    if (!qApp) return QPixmap();
    QStyle::StandardPixmap sp;
    switch (id) {
    case 32513: sp = QStyle::SP_MessageBoxCritical; break;
    case 32514: sp = QStyle::SP_MessageBoxQuestion; break;
    case 32515: sp = QStyle::SP_MessageBoxWarning; break;
    case 32516: sp = QStyle::SP_MessageBoxInformation; break;
    default: return QPixmap();
    }
    return QApplication::style()->standardIcon(sp).pixmap(size, size);
}

// One pass over the controls makes each widget, tags it with its id and places it. The dialog is
// the Qt parent of every widget and deletes them; controls_ only points at them.
DescribedDialog::DescribedDialog(const DialogDescription &d, QWidget *parent, const PictureSource &pictures)
    : QDialog(parent), id_(d.id) {
    setWindowTitle(qtext(d.title));
    auto *column = new QVBoxLayout(this);
    auto *buttons = new QHBoxLayout;
    // The leading stretch takes the spare width, which pushes the buttons to the end of the row.
    buttons->addStretch(1);
    for (const ControlDescription &c : d.controls) {
        QWidget *w = nullptr;
        const QString text = qtext(c.text);
        switch (c.kind) {
        case ControlKind::label:
        case ControlKind::text: w = new QLabel(text, this); break;
        case ControlKind::edit: w = new QLineEdit(text, this); break;
        case ControlKind::password: {
            auto *e = new QLineEdit(text, this);
            e->setEchoMode(QLineEdit::Password);
            w = e;
            break;
        }
        case ControlKind::readonlyEdit: {
            auto *e = new QLineEdit(text, this);
            e->setReadOnly(true);
            w = e;
            break;
        }
        case ControlKind::multilineReadonlyEdit: {
            auto *e = new QPlainTextEdit(text, this);
            e->setReadOnly(true);
            w = e;
            break;
        }
        case ControlKind::richedit: {
            auto *e = new QTextEdit(this);
            e->setPlainText(text);
            w = e;
            break;
        }
        case ControlKind::button:
        case ControlKind::defaultButton:
        case ControlKind::helpButton: {
            auto *b = new QPushButton(text, this);
            // Push buttons in a QDialog are auto-default from the start, so whichever had the
            // focus would become the default. With that off, only the defaultButton kind answers
            // Enter and is found by default_button.
            b->setAutoDefault(false);
            if (c.kind == ControlKind::defaultButton) b->setDefault(true);
            // Copied because the lambda outlives the loop and must not refer to c. The call to
            // onCommand is virtual, so a subclass receives the id of every pressed button.
            const int id = c.id;
            connect(b, &QPushButton::clicked, this, [this, id] { onCommand(id); });
            w = b;
            break;
        }
        case ControlKind::listbox: w = new QListWidget(this); break;
        case ControlKind::combobox: w = new QComboBox(this); break;
        case ControlKind::group: w = new QGroupBox(text, this); break;
        case ControlKind::radio: w = new QRadioButton(text, this); break;
        case ControlKind::checkbox: w = new QCheckBox(text, this); break;
        case ControlKind::picture: {
            auto *l = new QLabel(this);
            // Calling an empty std::function would throw. Without a picture the label stays empty
            // but is still placed and still found by its id.
            if (pictures && c.picture != PictureKind::none) {
                QPixmap p = pictures(c.picture, c.pictureId);
                if (!p.isNull()) l->setPixmap(p);
            }
            w = l;
            break;
        }
        }
        w->setProperty(kIdProperty, c.id);
        // Id -1 can be shared by many controls, so it gets no map entry and no object name. For
        // any other id used twice, the later control replaces the earlier one in the map.
        if (c.id != -1) {
            w->setObjectName(QString::number(c.id));
            controls_[c.id] = w;
        }
        if (is_button(c.kind)) buttons->addWidget(w);
        else column->addWidget(w);
    }
    column->addLayout(buttons);
}

DescribedDialog::~DescribedDialog() = default;

QWidget *DescribedDialog::control(int id) const {
    auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second;
}

// Ascending by id, as the map keeps them, not in layout order; controls of id -1 are missing.
std::vector<int> DescribedDialog::controlIds() const {
    std::vector<int> ids;
    for (const auto &[id, w] : controls_) ids.push_back(id);
    return ids;
}

// Radio buttons and check boxes count as buttons here too. The click is synchronous, so handlers
// have run on return; true means the button was clicked, not that the dialog ended.
bool DescribedDialog::press(int id) {
    auto *b = qobject_cast<QAbstractButton *>(control(id));
    if (!b || !b->isEnabled()) return false;
    b->click();
    return true;
}

// Other ids leave the dialog open, for subclasses to handle. As 2 is not QDialog::Rejected (0),
// cancelling emits finished(2) but not rejected(); callers should test the code.
void DescribedDialog::onCommand(int id) {
    if (id == 1 || id == 2) done(id);
}

// The caller owns the result even when it has a parent, so it must be destroyed before that
// parent, which would otherwise delete it as well.
std::unique_ptr<DescribedDialog> build_dialog(std::string_view text, int expectedId, QWidget *parent,
                                              const PictureSource &pictures, std::string *why) {
    DialogDescription d;
    if (!read_dialog_description(text, expectedId, &d, why)) return nullptr;
    return std::make_unique<DescribedDialog>(d, parent, pictures);
}

// The entries form a flat list: a popup entry opens a new menu, and the items and separators after
// it go there until the next popup. The list therefore has to begin with a popup. Popup, item 10,
// separator, popup, item 20 gives two menus.
std::vector<std::unique_ptr<QMenu>> build_menus(const MenuDescription &menu, QWidget *parent) {
    std::vector<std::unique_ptr<QMenu>> out;
    for (const MenuEntry &e : menu.entries) {
        switch (e.kind) {
        case MenuEntry::Kind::popup:
            out.push_back(std::make_unique<QMenu>(QString::fromStdString(shown_text(e.text)), parent));
            break;
        case MenuEntry::Kind::separator: out.back()->addSeparator(); break;
        case MenuEntry::Kind::item: {
            QAction *a = out.back()->addAction(QString::fromStdString(shown_text(e.text)));
            a->setData(e.id);
            break;
        }
        }
    }
    return out;
}

bool dialogs_scripted() {
    DialogScript &s = dialog_script();
    std::lock_guard<std::mutex> g(s.lock);
    return s.active || headless();
}

// Takes at most one scripted action, acts on the dialog without showing it, then records the
// outcome.
int run_modal(QDialog &dialog) {
    bool scripted = false;
    DialogAction action;
    {
        // The lock covers only the choice of action. A click below may run a handler that calls
        // run_modal again, and this mutex is not recursive.
        DialogScript &s = dialog_script();
        std::lock_guard<std::mutex> g(s.lock);
        scripted = s.active || headless();
        if (s.active && !s.actions.empty()) {
            action = s.actions.front();
            s.actions.pop_front();
        } else if (scripted) {
            // Reached when headless without a script, or when the script has run out.
            action.press = true;
            action.value = -2; // the default button
        }
    }
    if (!scripted) return dialog.exec();
    // Title and texts are taken before the action, since a handler may change them.
    DialogRecord record{dialog.windowTitle().toStdString(), texts_of(dialog), 0};
    // The result that stands if a click does not end the dialog. Pressing 1 reaches onCommand and
    // done(1), giving 1; pressing a button 40 that onCommand ignores leaves 2.
    dialog.setResult(2);
    bool ended = false;
    if (action.press) {
        QAbstractButton *b = action.value == -2 ? default_button(dialog)
                                                : qobject_cast<QAbstractButton *>(find_control(dialog, action.value));
        // A missing id, a control that is no button and a disabled button all fall through to
        // done(2).
        if (b && b->isEnabled()) {
            b->click();
            ended = true;
        }
    } else {
        dialog.done(action.value);
        ended = true;
    }
    if (!ended) dialog.done(2);
    record.result = dialog.result();
    DialogScript &s = dialog_script();
    std::lock_guard<std::mutex> g(s.lock);
    // Added after the action, so a dialog opened by the click is recorded before the one that
    // opened it.
    s.records.push_back(std::move(record));
    return dialog.result();
}

// Replaces whatever an earlier script left, both unused actions and records.
void script_dialogs(std::vector<DialogAction> actions) {
    DialogScript &s = dialog_script();
    std::lock_guard<std::mutex> g(s.lock);
    s.active = true;
    s.actions.assign(actions.begin(), actions.end());
    s.records.clear();
}

// Drops the records, so take them first. On a headless platform dialogs still do not run
// afterwards.
void end_dialog_script() {
    DialogScript &s = dialog_script();
    std::lock_guard<std::mutex> g(s.lock);
    s.active = false;
    s.actions.clear();
    s.records.clear();
}

// Leaves the script and its remaining actions in place, so records can be taken between steps.
std::vector<DialogRecord> take_dialog_records() {
    DialogScript &s = dialog_script();
    std::lock_guard<std::mutex> g(s.lock);
    std::vector<DialogRecord> out;
    out.swap(s.records);
    return out;
}

} // namespace tb::ui
