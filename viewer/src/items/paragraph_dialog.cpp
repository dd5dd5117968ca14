// The paragraph dialog (see paragraph_dialog.h).
#include "items/paragraph_dialog.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextEdit>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "platform/ui/dialog_builder.h"
#include "platform/ui/message_box.h"
#include "viewerkit/bundle_dialogs.h"
#include "viewerkit/messages.h"

namespace tb::viewer {
namespace {
constexpr uint32_t kParagraphDialog = 240;
constexpr int kAlignment = 102, kLeft = 103, kRight = 104, kFirst = 105;
// Document pixels are 1/96 inch.
constexpr double kPixelsPerInch = 96.0;
// A refused dialog comes again at most this often (a scripted or headless run that keeps
// pressing OK on the same invalid boxes ends).
constexpr int kMaxRounds = 20;
} // namespace

std::optional<double> parse_indent(const std::string &text) {
    size_t i = 0;
    const size_t n = text.size();
    auto blanks = [&] {
        while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
    };
    blanks();
    if (i == n) return 0.0;
    const size_t start = i;
    if (text[i] == '-') ++i;
    const size_t digits = i;
    while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    if (i == digits) return std::nullopt;
    if (i < n && text[i] == '.') {
        ++i;
        while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    }
    const std::string number = text.substr(start, i - start);
    if (i < n && text[i] == '"') ++i;
    blanks();
    if (i != n) return std::nullopt;
    return std::clamp(std::strtod(number.c_str(), nullptr), -kMaxIndentInches, kMaxIndentInches);
}

std::string format_indent(double inches) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.2f\"", std::clamp(inches, -kMaxIndentInches, kMaxIndentInches));
    return buffer;
}

bool run_paragraph_dialog(QTextEdit *edit) {
    if (!edit) return false;
    std::unique_ptr<tb::ui::DescribedDialog> dialog = bundle_dialog(kParagraphDialog, edit);
    if (!dialog) return false;
    auto *alignment = qobject_cast<QComboBox *>(dialog->control(kAlignment));
    auto *left = qobject_cast<QLineEdit *>(dialog->control(kLeft));
    auto *right = qobject_cast<QLineEdit *>(dialog->control(kRight));
    auto *first = qobject_cast<QLineEdit *>(dialog->control(kFirst));
    if (!alignment || !left || !right || !first) return false;
    const QTextBlockFormat now = edit->textCursor().blockFormat();
    const Qt::Alignment aligns[] = {Qt::AlignLeft, Qt::AlignHCenter, Qt::AlignRight, Qt::AlignJustify};
    // "Left", "Center", "Right", "Full".
    for (uint32_t id : {7844u, 7845u, 7846u, 8103u}) alignment->addItem(QString::fromStdString(bundle_string(id, 0, false)));
    const Qt::Alignment a = now.alignment() & Qt::AlignHorizontal_Mask;
    alignment->setCurrentIndex(a == Qt::AlignHCenter ? 1 : a == Qt::AlignRight ? 2 : a == Qt::AlignJustify ? 3 : 0);
    left->setText(QString::fromStdString(format_indent(now.leftMargin() / kPixelsPerInch)));
    right->setText(QString::fromStdString(format_indent(now.rightMargin() / kPixelsPerInch)));
    first->setText(QString::fromStdString(format_indent(now.textIndent() / kPixelsPerInch)));
    for (int round = 0; round < kMaxRounds; ++round) {
        if (tb::ui::run_modal(*dialog) != 1) return false;
        const std::optional<double> l = parse_indent(left->text().toStdString());
        const std::optional<double> r = parse_indent(right->text().toStdString());
        const std::optional<double> f = parse_indent(first->text().toStdString());
        if (!l || !r || !f) {
            std::string why;
            // "Invalid left indent", "Invalid right indent", "Invalid first line indent".
            if (!l) why += bundle_string(7522, 0, false) + "\n";
            if (!r) why += bundle_string(7523, 0, false) + "\n";
            if (!f) why += bundle_string(7524, 0, false) + "\n";
            tb::ui::message_box(nullptr, why, "", 0);
            continue;
        }
        QTextBlockFormat change;
        change.setAlignment(aligns[std::clamp(alignment->currentIndex(), 0, 3)]);
        change.setLeftMargin(*l * kPixelsPerInch);
        change.setRightMargin(*r * kPixelsPerInch);
        change.setTextIndent(*f * kPixelsPerInch);
        edit->textCursor().mergeBlockFormat(change);
        return true;
    }
    return false;
}

} // namespace tb::viewer
