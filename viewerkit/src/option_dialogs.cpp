// The option dialogs: buttons by type, the dialog's layout, the interface's method and
// the registration with the UI manager.
#include "viewerkit/option_dialogs.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "OptionDialogs_impl.h"
#include "ProgressManager.h"
#include "UIManager.h"
#include "modulekit/classes.h"
#include "platform/ui/courier.h"
#include "platform/ui/desktop.h"
#include "platform/ui/dialog_builder.h"
#include "platform/utf.h"
#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_objects.h"
#include "viewerkit/messages.h"
#include "viewerkit/splash.h"

namespace tb::viewer {
namespace {

// Puts a modal question with a message, an optional picture and a row of buttons to the user and
// gives back the pressed button's value, or -1 when no dialog could be built. A call enters
// through the object system at show_option_dialog, which converts the UTF-16 arguments for
// ask_option; that moves to the UI thread if need be, turns the type into buttons and runs an
// OptionDialog. The owner and cover hooks are shared between threads under one lock.
// register_viewer_option_dialogs makes the method reachable by registering the class and handing
// an object of it to the UI manager.
constexpr int32_t kLocRegister = 1;  // the registration's error location
constexpr int32_t kLocShow = 2;      // the method's error location
constexpr int32_t kMsgInvalid = 107; // an argument is missing
constexpr uint32_t kVersion = 0x01000300u;
// Lengths of the layout in 96-dpi pixels.
constexpr double kMinTextHeight = 20, kMaxTextHeight = 250, kMinTextWidth = 150, kMaxTextWidth = 400,
                 kScrollAllowance = 20, kMargin = 23, kBottom = 46, kGap = 5, kButtonHeight = 23, kButtonWidth = 75,
                 kButtonDrop = 11.5, kFontHeight = 11, kTop = 11;

// Guards g_owner and g_cover. ask_option copies both under it and calls the copies after releasing
// it, so a hook may itself call one of the setters without a deadlock.
std::mutex g_hooksLock;
std::function<QWidget *()> g_owner;
std::function<void(bool)> g_cover;
modulekit::ClassGuard g_guard;
std::mutex g_registerLock;
bool g_registered = false;

QString q(const std::string &s) { return QString::fromStdString(s); }

// A null string becomes an empty one; the check must stay, since a string view cannot be built
// from null.
std::string narrow(const TBWChar *s) { return s ? platform::utf16_to_utf8(std::u16string_view(s)) : std::string(); }

// Qt's own translated texts of the standard buttons.
std::string standard(const char *text) { return QCoreApplication::translate("QPlatformTheme", text).toStdString(); }

// The cause is the status of the call that failed, or 0 where there is none to pass on.
void report(int32_t kind, int32_t cause, int32_t location, int32_t message) {
    ZERegisterStrErrorEx(nullptr, "viewerkit/option_dialogs", "", __LINE__, kind, cause, location, message, nullptr);
}

// The return value tells whether the question was put, 0 or -1; the answer itself goes through
// result.
int32_t show_option_dialog(VQSObject object, VQSObject, const TBWChar *message, const TBWChar *title, uint32_t type,
                           uint32_t iconStyle, const TBWChar *const *labels, int32_t labelCount,
                           const TBWChar *defaultLabel, int32_t *result) try {
    if (!object || !result) {
        report(8, 0, kLocShow, kMsgInvalid);
        return -1;
    }
    std::vector<std::string> names;
    // The bound lets one label more than kMaxButtons through, so a list that is too long still
    // arrives too long and is not cut to a dialog with choices missing. A null array gives no
    // names.
    for (int32_t i = 0; labels && i < labelCount && i <= kMaxButtons; ++i) names.push_back(narrow(labels[i]));
    if (labelCount > kMaxButtons) names.emplace_back(); // more than the dialog can hold: it refuses
    *result = ask_option(narrow(title), narrow(message), type, iconStyle, names, narrow(defaultLabel));
    // Button values start at 0, so -1 cannot be mistaken for an answer.
    if (*result == -1) {
        report(8, 0, kLocShow, static_cast<int32_t>(msg::kCallFailed));
        return -1;
    }
    return 0;
} catch (...) {
    // Nothing is thrown across the object system's call.
    if (result) *result = -1;
    // A function try block's handler can still use the parameters, which is how result is set
    // here.
    report(8, 0, kLocShow, static_cast<int32_t>(msg::kCallFailed));
    return -1;
}

} // namespace

// The four fixed types ignore the labels and the default label. Cancel keeps the value 2 even
// where there is no button 1, so kOkCancel answers 0 or 2. For other types the value is the
// label's index: "A", "B", "C" with default "B" give 0, 1, 2 and mark the second. Equal labels
// that match the default are all marked, and the focus ends on the last of them.
std::vector<OptionButton> option_buttons(uint32_t type, const std::vector<std::string> &labels,
                                         const std::string &defaultLabel) {
    const std::string yes = standard("&Yes"), no = standard("&No"), ok = standard("OK"), cancel = standard("Cancel");
    switch (type) {
    case kind::kYesNoCancel: return {{yes, 0, true}, {no, 1, false}, {cancel, 2, false}};
    case kind::kYesNo: return {{yes, 0, true}, {no, 1, false}};
    case kind::kOkCancel: return {{ok, 0, true}, {cancel, 2, false}};
    case kind::kOk: return {{ok, 0, true}};
    default: break;
    }
    std::vector<OptionButton> out;
    for (size_t i = 0; i < labels.size(); ++i)
        out.push_back({labels[i], static_cast<int32_t>(i), !defaultLabel.empty() && labels[i] == defaultLabel});
    return out;
}

OptionDialog::OptionDialog(const std::string &title, const std::string &message, uint32_t iconStyle,
                           std::vector<OptionButton> buttons, QWidget *owner)
    : QDialog(owner) {
    const double s = ui::logical_dpi() / 96.0;
    scale_ = s;
    // Scales a 96-dpi length and cuts off the fraction: at 120 dpi the scale is 1.25 and the
    // margin of 23 becomes 28, from 28.75.
    auto px = [s](double v) { return static_cast<int>(v * s); };
    setWindowTitle(q(title));
    QFont font(QStringLiteral("MS Shell Dlg 2"));
    font.setPixelSize(std::max(1, px(kFontHeight)));
    setFont(font);

    auto *iconLabel = new QLabel(this);
    iconLabel->setProperty("tbControlId", kIconControl);
    // SP_CustomBase stands for "no picture" here; further down it hides the label and moves the
    // text to the left margin.
    QStyle::StandardPixmap sp = QStyle::SP_CustomBase;
    switch (iconStyle) {
    case icon::kError: sp = QStyle::SP_MessageBoxCritical; break;
    case icon::kInformation: sp = QStyle::SP_MessageBoxInformation; break;
    case icon::kQuestion: sp = QStyle::SP_MessageBoxQuestion; break;
    case icon::kWarning: sp = QStyle::SP_MessageBoxWarning; break;
    default: break;
    }
    const int iconSize = px(32);
    iconLabel->setGeometry(px(kMargin), px(kTop), iconSize, iconSize);
    if (sp != QStyle::SP_CustomBase) iconLabel->setPixmap(style()->standardIcon(sp).pixmap(iconSize, iconSize));
    else iconLabel->hide();

    auto *text = new QPlainTextEdit(q(message), this);
    text->setProperty("tbControlId", kMessageControl);
    text->setReadOnly(true);
    text->setFont(font);
    text->setFrameStyle(QFrame::NoFrame);
    text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    text->setLineWrapMode(QPlainTextEdit::NoWrap);

    // The message's box: the widest line by the lines' heights, within the limits; past
    // the widest it wraps at the limit.
    QFontMetrics m(font);
    const QStringList lines = q(message).split(QLatin1Char('\n'));
    int w = 0, h = 0;
    for (const QString &line : lines) {
        // An empty line is measured as a space; its height counts like that of any other line.
        w = std::max(w, m.horizontalAdvance(line.isEmpty() ? QStringLiteral(" ") : line));
        h += m.lineSpacing();
    }
    if (w > px(kMaxTextWidth)) {
        text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        w = px(kMaxTextWidth);
        // The rectangle's height of 1 << 20 is just room enough for the wrapped text; the height
        // wanted is that of the result.
        h = m.boundingRect(QRect(0, 0, w, 1 << 20), Qt::TextWordWrap, q(message)).height();
    }
    if (h < px(kMinTextHeight)) h = px(kMinTextHeight);
    // A message that is too tall is cut to the limit and gets a scroll bar, with extra width so
    // that the bar does not cover the text. At 96 dpi a text 300 wide and 400 tall gets a box of
    // 320 by 250; one already at the width limit stays at 400.
    if (h > px(kMaxTextHeight)) {
        h = px(kMaxTextHeight);
        text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        if (w != px(kMaxTextWidth)) w += px(kScrollAllowance);
    }
    if (w < px(kMinTextWidth)) w = px(kMinTextWidth);
    const int left = iconStyle == icon::kLeftText || sp == QStyle::SP_CustomBase ? px(kMargin)
                                                                               : px(kMargin) + iconSize + px(kGap) * 2;
    text->setGeometry(left, px(kTop), w, h);
    const int clientWidth = left + w + px(kMargin);

    // The buttons: a centred row under the text.
    const int n = static_cast<int>(buttons.size());
    // With no button, or too many, the constructor stops before built_ is set at its end;
    // ask_option checks that and gives -1 instead of running a dialog nobody could answer.
    if (n < 1 || n > kMaxButtons) {
        resize(clientWidth, px(kTop) + h + px(kBottom));
        return;
    }
    // The buttons shrink to fit between the margins. At 96 dpi, without a picture and with the
    // least text width, the client width is 23 + 150 + 23 = 196; three buttons get (196 - 46 - 10)
    // / 3 = 46 each, and the row starts at (196 - 10 - 138) / 2 = 24.
    const int bw = std::min(px(kButtonWidth), (clientWidth - 2 * px(kMargin) - px(kGap) * (n - 1)) / n);
    if (bw < 1) return;
    int x = (clientWidth - px(kGap) * (n - 1) - n * bw) / 2;
    const int y = px(kTop) + h + static_cast<int>(kButtonDrop * s);
    for (int i = 0; i < n; ++i) {
        auto *b = new QPushButton(q(buttons[static_cast<size_t>(i)].label), this);
        b->setProperty("tbControlId", kFirstButtonControl + i);
        b->setFont(font);
        // Qt makes push buttons in a dialog auto-default, so Enter would press whichever has the
        // focus; with this off, Enter works for the marked default alone.
        b->setAutoDefault(false);
        b->setGeometry(x, y, bw, px(kButtonHeight));
        const int32_t value = buttons[static_cast<size_t>(i)].value;
        // The value is captured by copy, because the buttons vector is gone by the time of a
        // click.
        connect(b, &QPushButton::clicked, this, [this, value] { done(value); });
        if (buttons[static_cast<size_t>(i)].isDefault) {
            b->setDefault(true);
            b->setFocus();
        }
        x += bw + px(kGap);
    }
    // The drop added into y is taken off again, so at 96 dpi the height is the text's plus 80,
    // whatever the drop.
    resize(clientWidth, y + px(kButtonHeight) + px(kBottom) - static_cast<int>(kButtonDrop * s));
    built_ = true;
}

QRect OptionDialog::messageBox() const {
    for (QObject *c : children())
        if (auto *w = qobject_cast<QPlainTextEdit *>(c)) return w->geometry();
    return QRect();
}

// Reads the policy the constructor chose, so it holds before the dialog has ever been shown.
bool OptionDialog::messageScrolls() const {
    for (QObject *c : children())
        if (auto *w = qobject_cast<QPlainTextEdit *>(c)) return w->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn;
    return false;
}

int32_t ask_option(const std::string &title, const std::string &message, uint32_t type, uint32_t iconStyle,
                   const std::vector<std::string> &labels, const std::string &defaultLabel) {
    std::function<QWidget *()> owner;
    std::function<void(bool)> cover;
    {
        std::lock_guard<std::mutex> g(g_hooksLock);
        owner = g_owner;
        cover = g_cover;
    }
    // Without an application object no widget can be created.
    if (!qApp) return -1;
    // Windows live on the UI thread: a question asked on another thread is put to it there.
    // The asking thread waits; the UI thread must not be waiting for it meanwhile.
    if (QThread::currentThread() != qApp->thread()) {
        // The lambda writes into this local by reference, and the call it makes runs the whole
        // function again on the UI thread, taking the hooks afresh there.
        int32_t answer = -1;
        if (!ui::run_on_ui([&] { answer = ask_option(title, message, type, iconStyle, labels, defaultLabel); }))
            return -1;
        return answer;
    }
    // The owner hook is called here, past the thread switch, so it runs on the UI thread.
    OptionDialog dialog(title, message, iconStyle, option_buttons(type, labels, defaultLabel), owner ? owner() : nullptr);
    if (!dialog.built()) return -1; // never a Yes or OK nobody gave
    // Nothing may cover the question: the splash and visible progress hide meanwhile.
    Splash::instance().hide();
    if (cover) cover(true);
    ProgressManager_HideVisibleProgress();
    int result;
    {
        // The scope ends with the modal run, before the progress and the splash are allowed back
        // in the reverse order of their hiding.
        ApiCallScope busy;
        result = ui::run_modal(dialog);
    }
    ProgressManager_AllowVisibleProgress();
    if (cover) cover(false);
    Splash::instance().unhide();
    return result;
}

void set_option_dialog_owner(std::function<QWidget *()> owner) {
    std::lock_guard<std::mutex> g(g_hooksLock);
    g_owner = std::move(owner);
}

void set_option_dialog_cover(std::function<void(bool)> cover) {
    std::lock_guard<std::mutex> g(g_hooksLock);
    g_cover = std::move(cover);
}

// Later calls after a success return 0 at once; a failed attempt leaves g_registered false, so the
// next call goes through the steps again. The lock is held throughout and is not recursive, so
// nothing called from here may call back into this function.
int32_t register_viewer_option_dialogs() {
    std::lock_guard<std::mutex> g(g_registerLock);
    if (g_registered) return 0;
    // Static, so the method table handed to the registration outlives this call.
    static modulekit::Table<OptionDialogs_SlotCount> table;
    table.version = kVersion;
    table.set(OptionDialogs_Slot_ShowOptionDialog, &show_option_dialog);
    modulekit::ClassDefinition def{};
    def.name = kViewerOptionDialogsClass;
    def.version = kVersion;
    def.interfaceName = u"com.Tamberly.UI.OptionDialogs";
    def.interfaceVersion = kVersion;
    def.location = kLocRegister;
    def.source = u"viewerkit/option_dialogs";
    // Levels count from 0 and this interface's own is the last, hence the one more.
    def.levelCount = OptionDialogs_LEVEL + 1;
    def.levels[OptionDialogs_LEVEL] = {table.epv(), nullptr};
    if (modulekit::register_class(def, g_guard) != 0) return -1;
    VQSObject manager = nullptr;
    int32_t st = UIManager_GetSingleton(&manager);
    if (st != 0 || !manager) {
        report(32, st, kLocRegister, static_cast<int32_t>(msg::kCallFailed));
        return -1;
    }
    // The object is allocated by class name, so the class must be registered first.
    VQSObject dialogs = VQSObject_AllocateObjectW(kViewerOptionDialogsClass, kVersion, 0, 0);
    if (!dialogs) {
        // The allocation gives no status of its own; the registration still failed.
        report(32, 0, kLocRegister, static_cast<int32_t>(msg::kCallFailed));
        VQSObject_ReleaseRef(manager);
        return -1;
    }
    st = UIManager_RegisterOptionDialogs(manager, dialogs);
    // Both references are released before the status is looked at, so success and failure alike
    // leave none behind.
    VQSObject_ReleaseRef(dialogs);
    VQSObject_ReleaseRef(manager);
    if (st != 0) {
        report(32, st, kLocRegister, static_cast<int32_t>(msg::kCallFailed));
        return -1;
    }
    g_registered = true;
    return 0;
}

} // namespace tb::viewer
