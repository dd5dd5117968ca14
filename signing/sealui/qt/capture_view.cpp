// The capture window's Qt view. Layout is in Qt's units: a window 250 units wide, the ink
// area 200 × 80 pixels in a group box with the capture button under it, then the button
// prompt and the Accept and Reject buttons; a window taller than the screen scrolls.
#include "capture_view.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <ctime>
#include <vector>

namespace tb::sealui {

namespace {

// The window's pictures, drawn here rather than loaded: a pad with a stroke (right of the
// banner), a pen (left) and the window icon.
QPixmap pad_picture() {
    QPixmap pm(40, 41);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::darkGray, 2));
    p.setBrush(QColor(220, 220, 220));
    p.drawRoundedRect(3, 8, 34, 25, 4, 4);
    p.setPen(QPen(Qt::darkBlue, 2));
    p.drawLine(8, 24, 14, 16);
    p.drawLine(14, 16, 20, 25);
    p.drawLine(20, 25, 31, 15);
    return pm;
}

// Both uses share one drawing scaled by size: at 40 the pixmap is 40 by 41 to match pad_picture,
// at 32 it is square for the window icon. At 32 the shaft runs from (6.4, 25.6) to (25.6, 6.4)
// with a pen 3.2 wide.
QPixmap pen_picture(int size) {
    QPixmap pm(size, size + (size == 40 ? 1 : 0));
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, size / 10.0));
    p.drawLine(QPointF(size * 0.2, size * 0.8), QPointF(size * 0.8, size * 0.2));
    p.setPen(QPen(Qt::darkRed, size / 16.0));
    p.drawLine(QPointF(size * 0.1, size * 0.9), QPointF(size * 0.2, size * 0.8));
    return pm;
}

QString q(const std::u16string &s) { return QString::fromStdU16String(s); }
std::u16string u(const QString &s) { return s.toStdU16String(); }

// The ink area: strokes drawn live into a picture of its size, the whole picture redrawn
// from the model when a capture is not running.
class InkArea : public QWidget {
  public:
    explicit InkArea(CaptureDialog &model, QWidget *parent) : QWidget(parent), model_(model) {
        // The size is fixed first because the picture and the model's ink size are both taken from
        // the widget's own size. The model scales pad coordinates to these dimensions, so the
        // three have to agree.
        setFixedSize(kInkWidth, kInkHeight);
        setObjectName("ink");
        picture_ = QImage(size(), QImage::Format_RGB32);
        picture_.fill(Qt::white);
        model_.set_ink_size(width(), height());
        // The model calls this during a capture with points already mapped to pixels. The line
        // goes into the stored picture and not straight to the screen, so a later repaint still
        // shows it.
        model_.onStroke = [this](InkPoint a, InkPoint b) {
            QPainter p(&picture_);
            p.setPen(QPen(Qt::black, 2));
            p.drawLine(a.x, a.y, b.x, b.y);
            update();
        };
        model_.onClear = [this] {
            picture_.fill(Qt::white);
            update();
        };
    }
    // After a capture: the model's picture of what was captured.
    void refresh() {
        // after_capture also calls this just after a capture has started. Returning here leaves
        // the live strokes alone until the capture has ended.
        if (model_.capturing()) return;
        const std::vector<uint8_t> bmp = model_.ink_picture(width(), height(), 0x000000, 0xFFFFFF);
        QImage img;
        // An empty result means there is nothing to show, and a picture that fails to load is
        // treated the same way: both give a white area.
        if (!bmp.empty() && img.loadFromData(bmp.data(), static_cast<int>(bmp.size()), "BMP"))
            picture_ = img.convertToFormat(QImage::Format_RGB32);
        else
            picture_.fill(Qt::white);
        update();
    }

  protected:
    // Painting only copies the stored picture and adds the frame. The frame is not part of
    // picture_, and the 1 is subtracted because drawRect with a one-pixel pen covers one pixel
    // more than the given width and height.
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.drawImage(0, 0, picture_);
        p.setPen(Qt::gray);
        p.drawRect(0, 0, width() - 1, height() - 1);
    }

  private:
    CaptureDialog &model_;
    QImage picture_;
};

// Each edit goes to the model first and the Accept button is then set from the model's answer, so
// the window holds no rules of its own about when a signature is complete.
class CaptureWindow : public QDialog {
  public:
    CaptureWindow(CaptureDialog &model, QWidget *owner) : QDialog(owner), model_(model) {
        const CaptureRequest &r = model.request();
        setWindowTitle(q(r.title.value_or(u"")));
        setWindowIcon(QIcon(pen_picture(32)));
        setModal(true);
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        auto *bannerRow = new QHBoxLayout;
        auto *left = new QLabel;
        left->setPixmap(pen_picture(40));
        auto *right = new QLabel;
        right->setPixmap(pad_picture());
        auto *banner = new QLabel(q(r.title.value_or(u"")));
        banner->setObjectName("banner");
        banner->setAlignment(Qt::AlignCenter);
        banner->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        QFont bannerFont("Arial");
        bannerFont.setPixelSize(23);
        banner->setFont(bannerFont);
        bannerRow->addWidget(left);
        bannerRow->addWidget(banner, 1);
        bannerRow->addWidget(right);
        column->addLayout(bannerRow);
        if (r.mainPrompt) column->addWidget(wrapped(*r.mainPrompt, "mainPrompt"));
        if (r.mainText) {
            auto *text = new QPlainTextEdit(q(*r.mainText));
            text->setObjectName("mainText");
            text->setReadOnly(true);
            // Seven text lines plus 12 pixels for the edges: with a line spacing of 16 the limit
            // is 124 pixels, and a longer text scrolls inside the box.
            text->setMaximumHeight(text->fontMetrics().lineSpacing() * 7 + 12);
            column->addWidget(text);
        }
        for (int i = 0; i < model.question_count(); ++i) {
            if (!model.has_question(i)) continue;
            // The vector is indexed by question number, so skipped questions leave null entries.
            // With only questions 0 and 2 present it ends with three entries and the middle one is
            // null, which on_accept checks for.
            answers_.resize(static_cast<size_t>(i) + 1, nullptr);
            answers_[static_cast<size_t>(i)] =
                row(column, q(*r.questions[static_cast<size_t>(i)].question), Field::Answer, i);
            // The confirm field is not kept in answers_, because after a mismatch the focus goes
            // back to the answer.
            if (model.has_confirm(i)) row(column, q(model.texts().confirmPrompt), Field::Confirm, i);
        }
        if (model.has_echo()) {
            // Both echo texts are dereferenced without a further test, so has_echo() must be true
            // only when the prompt and the phrase are both set.
            column->addWidget(wrapped(*r.echoPrompt, "echoPrompt"));
            // The quotation marks are for display only. The model compares the entry with echoText
            // itself, so the user does not type them.
            auto *phrase = wrapped(u"\"" + *r.echoText + u"\"", "echoText");
            phrase->setAlignment(Qt::AlignCenter);
            column->addWidget(phrase);
            auto *echo = new QPlainTextEdit;
            echo->setObjectName("echo");
            echo->setMaximumHeight(echo->fontMetrics().lineSpacing() * 3 + 12);
            connect(echo, &QPlainTextEdit::textChanged, this, [this, echo] {
                model_.set_text(Field::Echo, 0, u(echo->toPlainText()));
                refresh_accept();
            });
            column->addWidget(echo);
        }
        auto *group = new QGroupBox;
        auto *groupColumn = new QVBoxLayout(group);
        ink_ = new InkArea(model, group);
        groupColumn->addWidget(ink_, 0, Qt::AlignHCenter);
        capture_ = new QPushButton(q(model.capture_caption()));
        capture_->setObjectName("capture");
        // The filter lets the window see the button lose the focus, which is how a click elsewhere
        // stops a running capture.
        capture_->installEventFilter(this);
        connect(capture_, &QPushButton::clicked, this, [this] { on_capture(); });
        groupColumn->addWidget(capture_, 0, Qt::AlignHCenter);
        column->addWidget(group);
        if (r.buttonPrompt) column->addWidget(wrapped(*r.buttonPrompt, "buttonPrompt"));
        auto *buttons = new QHBoxLayout;
        accept_ = new QPushButton(q(r.acceptText));
        accept_->setObjectName("accept");
        accept_->setDefault(true);
        auto *reject = new QPushButton(q(r.rejectText));
        reject->setObjectName("reject");
        connect(accept_, &QPushButton::clicked, this, [this] { on_accept(); });
        // The qualified call bypasses the override below, so the model is not told here.
        // run_capture_view calls the model's reject() once the window has closed.
        connect(reject, &QPushButton::clicked, this, [this] { QDialog::reject(); });
        buttons->addWidget(accept_);
        buttons->addWidget(reject);
        column->addLayout(buttons);

        // A window taller than the screen scrolls; scrolling ends a running capture.
        auto *scroll = new QScrollArea;
        scroll->setWidget(content);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        connect(scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { end_capture(); });
        auto *outer = new QVBoxLayout(this);
        outer->setContentsMargins(0, 0, 0, 0);
        outer->addWidget(scroll);
        // On a screen with 1080 usable pixels the limit is 1020: content of 900 gives a window 904
        // high, while content of 1200 is cut to 1020 and scrolls. Without a screen the limit is
        // 700.
        const int fit = screen() ? screen()->availableGeometry().height() - 60 : 700;
        resize(content->sizeHint().width() + 24, std::min(content->sizeHint().height() + 4, fit));
        // The first state comes from the model, since fields filled in advance send no change
        // signal.
        refresh_accept();
    }

    ~CaptureWindow() override {
        // The model outlives the window: it must not call into the window's ink area.
        model_.onStroke = nullptr;
        // Both callbacks hold a pointer to the ink area, which Qt deletes as a child after this
        // destructor's body has run.
        model_.onClear = nullptr;
    }

    int failure() const { return failed_; }

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        // Clicking anywhere else ends a running capture: the capture button loses the focus.
        if (watched == capture_ && event->type() == QEvent::FocusOut && model_.capturing()) end_capture();
        return QDialog::eventFilter(watched, event);
    }
    // Escape and the title bar's close button arrive here. The model ends a running capture before
    // the dialog closes.
    void reject() override {
        model_.reject();
        QDialog::reject();
    }

  private:
    QLabel *wrapped(const std::u16string &text, const char *name) {
        auto *label = new QLabel(q(text));
        label->setObjectName(name);
        label->setWordWrap(true);
        return label;
    }

    // Builds one labelled line for an answer or its confirmation. The object names count from 1,
    // so index 0 gives "answer1" and "confirm1".
    QLineEdit *row(QVBoxLayout *column, const QString &label, Field field, int index) {
        auto *line = new QHBoxLayout;
        auto *name = new QLabel(label);
        name->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        auto *edit = new QLineEdit(q(model_.initial_text(field, index)));
        edit->setObjectName(QString(field == Field::Confirm ? "confirm%1" : "answer%1").arg(index + 1));
        // A question that needs confirming is a secret one, so the same test hides the text in
        // both of its fields.
        const bool secret = model_.has_confirm(index);
        if (secret) edit->setEchoMode(QLineEdit::Password);
        if (field == Field::Answer && model_.answer_read_only(index)) edit->setReadOnly(true);
        // Connected after the initial text is in place, so filling the field does not count as an
        // edit. This also keeps refresh_accept from running before accept_ exists.
        connect(edit, &QLineEdit::textChanged, this, [this, field, index](const QString &text) {
            model_.set_text(field, index, u(text));
            refresh_accept();
        });
        line->addWidget(name, 1);
        line->addWidget(edit, 1);
        column->addLayout(line);
        return edit;
    }

    void refresh_accept() { accept_->setEnabled(model_.accept_enabled()); }

    // Shared end of every start and stop: the caption, the ink and the Accept button all depend on
    // the capture state that has just changed. A status other than 0 closes the window as failed.
    void after_capture(int status) {
        capture_->setText(q(model_.capture_caption()));
        ink_->refresh();
        refresh_accept();
        if (status != 0) {
            failed_ = kDialogFailed;
            done(kDialogFailed);
        }
    }

    void on_capture() {
        if (!model_.capturing()) QApplication::setOverrideCursor(Qt::WaitCursor);
        // The pad gets the native window id here, whereas the Qt backend's own window handles are
        // QWidget pointers. A running capture is stopped by this same call.
        const int status = model_.click_capture(static_cast<WindowHandle>(winId()));
        QApplication::restoreOverrideCursor();
        after_capture(status);
    }

    void end_capture() {
        // Focus loss and scrolling can both report the same click. The first call ends the capture
        // and the next one finds nothing running.
        if (model_.capturing()) after_capture(model_.capture_focus_lost());
    }

    void on_accept() {
        // The model writes these only on a mismatch, so they start as "no field" and "no message".
        int focus = -1;
        std::u16string notice;
        if (model_.accept(std::time(nullptr), &focus, &notice)) {
            done(kDialogAccepted);
            return;
        }
        // A refusal without a message means Accept was not enabled in the model, and there is
        // nothing to tell the user.
        if (notice.empty()) return;
        QMessageBox::warning(this, q(model_.texts().errorCaption), q(notice));
        if (focus >= 0 && static_cast<size_t>(focus) < answers_.size() && answers_[static_cast<size_t>(focus)]) {
            answers_[static_cast<size_t>(focus)]->setFocus();
            answers_[static_cast<size_t>(focus)]->selectAll();
        }
    }

    // Held by reference, so the model has to outlive the window.
    CaptureDialog &model_;
    InkArea *ink_ = nullptr;
    QPushButton *capture_ = nullptr;
    QPushButton *accept_ = nullptr;
    std::vector<QLineEdit *> answers_;
    // Kept apart from the dialog result so that a later done() cannot hide a pad failure.
    int failed_ = 0;
};

} // namespace

int run_capture_view(CaptureDialog &dialog, QWidget *owner) {
    CaptureWindow window(dialog, owner);
    const int result = window.exec();
    // The failure is tested before the result. Anything else that is not an acceptance counts as a
    // rejection, including the 0 that QDialog::reject() leaves.
    if (window.failure()) return kDialogFailed;
    if (result == kDialogAccepted) return kDialogAccepted;
    // Needed for the Reject button, which does not tell the model itself. After Escape it is a
    // second call, which does no harm because it only clears the accepted flag again.
    dialog.reject();
    return kDialogRejected;
}

} // namespace tb::sealui
