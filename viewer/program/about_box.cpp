// The about box over dialog 160 of the viewer bundle.
#include "about_box.h"

#include <QEvent>
#include <QFont>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>

#include "VOD.h"
#include "platform/ui/desktop.h"
#include "tamberly/cp_string.h"
#include "tamberly/legacy_errors.h"
#include "viewer_system.h"
#include "viewerkit/bundle_dialogs.h"
#include "viewerkit/fonts.h"
#include "viewerkit/format.h"
#include "viewerkit/messages.h"

namespace tb::viewer {
namespace {

constexpr uint32_t kMsgAboutCaption = 7730; // "About %s"
constexpr uint32_t kMsgTitleLine = 7734;    // "%s\r\nVersion %d.%d.%d"
constexpr uint32_t kMsgProductName = 7760;  // "Tamberly™ Viewer for Windows"
// The maker's notices, in the order the box shows them (a bundle may hold none of them).
constexpr uint32_t kNoticeWithProduct = 7738;
constexpr uint32_t kNotices[] = {7739, 7003, 7752};
constexpr size_t kProductLength = 512; // the product name as the box fetches it
constexpr long long kMajor = 6, kMinor = 5, kRevision = 0;
constexpr const char *kBuild = "25";
// Character heights of the box's two fonts at 96 dots per inch.
constexpr int kTitlePixels = 14, kTextPixels = 10;

// Windows line ends as the bundles write them become plain line feeds.
std::string unix_lines(std::string s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\r') {
            out.push_back('\n');
            if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

std::string attributions() {
    char *text = nullptr;
    std::string out;
    if (VOD_GetLicenseAttributions(&text) == 0 && text) out = text;
    else ZEClearError(0);
    cp_freeA(text);
    return out;
}

QString q(const std::string &s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Keeps the text's selection collapsed at its start whenever the text gets the focus.
class CollapseOnFocus : public QObject {
  public:
    using QObject::QObject;
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::FocusIn)
            if (auto *edit = qobject_cast<QPlainTextEdit *>(watched)) {
                edit->moveCursor(QTextCursor::Start);
                edit->ensureCursorVisible();
            }
        return false;
    }
};

QFont box_font(const char *face, int pixels96, int weight) {
    QFont f(QString::fromStdString(map_font_face(face, 10)));
    f.setPixelSize(std::max(1, pixels96 * ui::logical_dpi() / 96));
    f.setWeight(weight >= 700 ? QFont::Bold : QFont::Normal);
    return f;
}

} // namespace

AboutTexts about_texts(const std::string &formAbout) {
    AboutTexts t;
    const std::string product = bundle_string(kMsgProductName, kProductLength, false);
    t.caption = format_text(bundle_text(kMsgAboutCaption), {std::string_view(product)});
    std::string title = bundle_text(kMsgTitleLine);
    if (title.empty()) title = "%s\nVersion %d.%d.%d";
    t.title = unix_lines(format_text(title, {std::string_view(product), kMajor, kMinor, kRevision}));
    t.title += std::string(" build ") + kBuild;
    // The form's text, whole, then the notices: nothing is cut to a buffer's size.
    if (!formAbout.empty()) t.text = unix_lines(formAbout) + "\n\n";
    std::string notices = format_text(bundle_text(kNoticeWithProduct), {std::string_view(product)});
    for (uint32_t id : kNotices) {
        const std::string n = bundle_text(id);
        if (n.empty()) continue;
        if (!notices.empty()) notices += "\n";
        notices += n;
    }
    const std::string libraries = attributions();
    if (!libraries.empty()) {
        if (!notices.empty()) notices += "\n\n";
        notices += libraries;
    }
    t.text += unix_lines(notices);
    return t;
}

std::unique_ptr<ui::DescribedDialog> build_about_box(const AboutTexts &texts, QWidget *parent, std::string *why) {
    std::unique_ptr<ui::DescribedDialog> d = bundle_dialog(kAboutDialog, parent, why);
    if (!d) return nullptr;
    auto *title = qobject_cast<QLabel *>(d->control(kAboutTitle));
    auto *text = qobject_cast<QPlainTextEdit *>(d->control(kAboutText));
    auto *close = qobject_cast<QPushButton *>(d->control(kAboutClose));
    if (!title || !text || !close) {
        if (why) *why = "dialog 160 lacks its title, text or button";
        return nullptr;
    }
    d->setWindowTitle(q(texts.caption));
    title->setFont(box_font("Times", kTitlePixels, 700));
    title->setText(q(texts.title));
    text->setFont(box_font("Arial", kTextPixels, 400));
    text->setPlainText(q(texts.text));
    text->moveCursor(QTextCursor::Start);
    text->installEventFilter(new CollapseOnFocus(text));
    ui::DescribedDialog *box = d.get();
    QObject::connect(close, &QPushButton::clicked, box, [box] { box->endDialog(1); });
    // Centred on the screen, as the box always was.
    d->adjustSize();
    const int x = (ui::system_metric(ui::Metric::screenWidth) - d->width() - 1) / 2;
    const int y = (ui::system_metric(ui::Metric::screenHeight) - d->height() - 1) / 2;
    d->move(std::max(0, x), std::max(0, y));
    return d;
}

int show_about_box(const std::string &formAbout, QWidget *parent) {
    std::string why;
    std::unique_ptr<ui::DescribedDialog> d = build_about_box(about_texts(formAbout), parent, &why);
    if (!d) {
        report_message(bundle_text(kMsgErrorTitle), why);
        return 2;
    }
    ApiCallScope busy;
    return ui::run_modal(*d);
}

} // namespace tb::viewer
