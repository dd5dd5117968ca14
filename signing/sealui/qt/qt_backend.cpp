// The Qt backend and the consent dialog's widgets.
#include "qt_backend.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <array>
#include <ctime>

#include "sealui/consent.h"

namespace tb::sealui::qt {
namespace {

// Initialised as a constant, before any constructor of a global object runs. A registration made
// while the library loads is therefore not overwritten, whatever the order of its units.
CaptureRunner g_captureRunner = nullptr;

// The length is passed along, so a zero byte inside the text does not cut it short.
QString text(const std::string &s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// The dialog's pictures, drawn here rather than read from files: a seal with a tick (the
// banner's left and the window icon) and a pen over a line (the banner's right), 40 by 41.
QPixmap seal_picture() {
    QPixmap p(40, 41);
    p.fill(Qt::white);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(QPen(QColor(0, 0, 128), 2));
    g.setBrush(QColor(255, 215, 0));
    g.drawEllipse(QRectF(3, 3, 34, 34));
    g.setPen(QPen(QColor(0, 128, 0), 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath tick;
    tick.moveTo(11, 21);
    tick.lineTo(18, 28);
    tick.lineTo(30, 13);
    g.drawPath(tick);
    return p;
}

QPixmap pen_picture() {
    QPixmap p(40, 41);
    p.fill(Qt::white);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(QPen(Qt::black, 1));
    // The line is drawn before the coordinates are moved and turned, so it stays level at the
    // bottom of the picture.
    g.drawLine(4, 36, 36, 36);
    g.translate(20, 20);
    // The pen is drawn upright around the origin and turned by 45 degrees about the centre (20,
    // 20). Its tip at (0, 16) lands near (8.7, 31.3), just above the line.
    g.rotate(45);
    g.setBrush(QColor(128, 0, 0));
    g.drawRect(QRectF(-3, -16, 6, 26));
    g.setBrush(QColor(192, 192, 192));
    QPolygonF nib;
    nib << QPointF(-3, 10) << QPointF(3, 10) << QPointF(0, 16);
    g.drawPolygon(nib);
    return p;
}

// The widget lays out what the model reports and passes edits and focus changes back. Whether
// Accept is enabled is read from the model after each of these.
class ConsentWidget : public QDialog {
  public:
    ConsentWidget(ConsentDialog &model, QWidget *owner) : QDialog(owner), model_(model) {
        setWindowTitle(text(model.caption()));
        setWindowIcon(QIcon(seal_picture()));
        setModal(true);
        auto *layout = new QVBoxLayout(this);
        auto *banner = new QHBoxLayout;
        auto *title = new QLabel(text(model.title()), this);
        title->setObjectName("title");
        QFont big = title->font();
        // Scaled from the default font and not set outright, so the title follows the user's font
        // size: 10 points become 16.
        big.setPointSizeF(big.pointSizeF() * 1.6);
        big.setBold(true);
        title->setFont(big);
        title->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        title->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        // A label does not paint its palette's window colour by itself. Without this the white set
        // below would not appear.
        title->setAutoFillBackground(true);
        QPalette white = title->palette();
        white.setColor(QPalette::Window, Qt::white);
        white.setColor(QPalette::WindowText, Qt::black);
        title->setPalette(white);
        title->setMinimumHeight(45);
        auto *left = new QLabel(this), *right = new QLabel(this);
        left->setPixmap(seal_picture());
        right->setPixmap(pen_picture());
        banner->addWidget(left);
        banner->addWidget(title, 1);
        banner->addWidget(right);
        layout->addLayout(banner);
        if (model.has_main_prompt()) layout->addWidget(wrapped(model.request().mainPrompt, "mainPrompt"));
        if (model.has_main_text()) {
            auto *main = new QPlainTextEdit(text(model.request().mainText), this);
            main->setObjectName("mainText");
            main->setReadOnly(true);
            // At most seven lines high; longer texts scroll.
            int line = main->fontMetrics().lineSpacing();
            // The frame is counted on both sides: with a line spacing of 15 and a frame of 1, the
            // limit is 105 + 2 + 8 = 115 pixels.
            main->setMaximumHeight(line * 7 + 2 * main->frameWidth() + 8);
            layout->addWidget(main);
        }
        for (int i = 0; i < kQuestions; ++i) {
            if (!model.has_question(i)) continue;
            // The initial text goes in before the signal is connected, so it does not come back to
            // changed(), which needs accept_ and that button is created further down.
            answers_[i] = row(model.request().questions[i].question, "answer" + std::to_string(i + 1),
                              model.initial_text(Field::Answer, i), layout);
            if (model.answer_masked(i)) answers_[i]->setEchoMode(QLineEdit::Password);
            if (model.answer_read_only(i)) {
                answers_[i]->setReadOnly(true);
                // A read-only answer is also skipped by the Tab key and by clicks, so the focus
                // moves only among fields that can be edited.
                answers_[i]->setFocusPolicy(Qt::NoFocus);
            }
            connect(answers_[i], &QLineEdit::textChanged, this,
                    [this, i](const QString &t) { changed(Field::Answer, i, t); });
            if (model.has_confirm(i)) {
                // Confirm fields start empty, so the user has to type the secret a second time.
                confirms_[i] = row(model.confirm_prompt(), "confirm" + std::to_string(i + 1), {}, layout);
                confirms_[i]->setEchoMode(QLineEdit::Password);
                connect(confirms_[i], &QLineEdit::textChanged, this,
                        [this, i](const QString &t) { changed(Field::Confirm, i, t); });
            }
        }
        if (model.has_echo()) {
            layout->addWidget(wrapped(model.request().echoPrompt, "echoPrompt"));
            QLabel *phrase = wrapped(model.echo_phrase(), "echoPhrase");
            phrase->setAlignment(Qt::AlignHCenter);
            layout->addWidget(phrase);
            echo_ = new QLineEdit(this);
            echo_->setObjectName("echo");
            // Leaving the echo field has a meaning of its own, and QLineEdit has no signal for
            // every loss of focus, so the event is watched directly.
            echo_->installEventFilter(this);
            connect(echo_, &QLineEdit::textChanged, this, [this](const QString &t) { changed(Field::Echo, 0, t); });
            layout->addWidget(echo_);
        }
        layout->addWidget(wrapped(model.button_prompt(), "buttonPrompt"));
        auto *buttons = new QHBoxLayout;
        accept_ = new QPushButton(text(model.accept_text()), this);
        accept_->setObjectName("accept");
        accept_->setDefault(true);
        reject_ = new QPushButton(text(model.reject_text()), this);
        reject_->setObjectName("reject");
        // Watched for the focus arriving, which is the moment a wrong echo entry is reported.
        reject_->installEventFilter(this);
        buttons->addStretch();
        buttons->addWidget(accept_);
        buttons->addWidget(reject_);
        buttons->addStretch();
        layout->addLayout(buttons);
        connect(accept_, &QPushButton::clicked, this, [this] { accept_clicked(); });
        connect(reject_, &QPushButton::clicked, this, [this] { reject(); });
        // With nothing to fill in, no edit would ever refresh the button, so its first state is
        // set here.
        accept_->setEnabled(model.accept_enabled());
        setMinimumWidth(420);
    }

    void reject() override {
        model_.reject();
        // done() is used in place of QDialog::reject() so that the result is kDialogRejected and
        // not Qt's own 0. Escape and the close button also come through here.
        done(kDialogRejected);
    }

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched == echo_ && event->type() == QEvent::FocusOut) {
            // Qt sends the focus-out event before the matching focus-in. Moving from the echo
            // field to Reject therefore lets the model note a mismatch first, and the branch below
            // then collects the message.
            model_.echo_left();
            accept_->setEnabled(model_.accept_enabled());
        } else if (watched == reject_ && event->type() == QEvent::FocusIn) {
            // Closing the message box gives the focus back to Reject and raises this event again.
            // The model hands each notice out once, so the box does not reappear.
            std::string notice = model_.reject_focused();
            if (!notice.empty()) QMessageBox::warning(this, text(model_.caption()), text(notice));
        }
        return QDialog::eventFilter(watched, event);
    }

  private:
    QLabel *wrapped(const std::string &s, const char *name) {
        auto *label = new QLabel(text(s), this);
        label->setObjectName(name);
        label->setWordWrap(true);
        return label;
    }
    QLineEdit *row(const std::string &label, const std::string &name, const std::string &initial, QVBoxLayout *into) {
        auto *line = new QHBoxLayout;
        auto *l = new QLabel(text(label), this);
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        auto *edit = new QLineEdit(text(initial), this);
        edit->setObjectName(QString::fromStdString(name));
        line->addWidget(l, 1);
        line->addWidget(edit, 1);
        into->addLayout(line);
        return edit;
    }
    // The model works in UTF-8, so the text is converted with its explicit length. The button is
    // refreshed even when the model ignored the edit, which leaves its state as it was.
    void changed(Field field, int index, const QString &t) {
        QByteArray bytes = t.toUtf8();
        model_.set_text(field, index, std::string(bytes.constData(), static_cast<size_t>(bytes.size())));
        accept_->setEnabled(model_.accept_enabled());
    }
    void accept_clicked() {
        int focus = -1;
        std::string notice;
        if (model_.accept(std::time(nullptr), &focus, &notice)) {
            done(kDialogAccepted);
            return;
        }
        if (!notice.empty()) QMessageBox::warning(this, text(model_.caption()), text(notice));
        // The index is -1 unless an answer and its confirmation differ. The answer is selected
        // whole so that typing replaces it.
        if (focus >= 0 && answers_[focus]) {
            answers_[focus]->setFocus();
            answers_[focus]->selectAll();
        }
    }

    ConsentDialog &model_;
    // Indexed by question number, with null where a question or its confirmation is absent.
    std::array<QLineEdit *, kQuestions> answers_{}, confirms_{};
    QLineEdit *echo_ = nullptr;
    QPushButton *accept_ = nullptr, *reject_ = nullptr;
};

// Window handles of this backend are QWidget pointers in another type. An owner passed to either
// run method must be such a pointer or zero, since it is cast straight back.
class QtBackend : public Backend {
  public:
    WindowHandle active_window() override { return reinterpret_cast<WindowHandle>(QApplication::activeWindow()); }
    int run_consent(ConsentDialog &dialog, WindowHandle owner) override {
        return run_consent_dialog(dialog, reinterpret_cast<QWidget *>(owner));
    }
    int run_capture(CaptureDialog &dialog, WindowHandle owner) override {
        // Without a registered runner the capture reports failure, not rejection, so the caller
        // does not take it for the user's choice.
        return g_captureRunner ? g_captureRunner(dialog, reinterpret_cast<QWidget *>(owner)) : kDialogFailed;
    }
};

} // namespace

void set_capture_runner(CaptureRunner runner) { g_captureRunner = runner; }

int run_consent_dialog(ConsentDialog &dialog, QWidget *owner) {
    ConsentWidget widget(dialog, owner);
    int result = widget.exec();
    // Every result other than acceptance is reported as a rejection, so callers see two values
    // only.
    return result == kDialogAccepted ? kDialogAccepted : kDialogRejected;
}

} // namespace tb::sealui::qt

extern "C" tb::sealui::Backend *tb_sealui_qt_backend() {
    // The cast gives null both when no application object exists and when it is a console or plain
    // GUI one, since widgets need a QApplication.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance())) return nullptr;
    // Created on the first successful call and kept until the process ends. The caller does not
    // own it and must not delete it.
    static tb::sealui::qt::QtBackend backend;
    return &backend;
}
