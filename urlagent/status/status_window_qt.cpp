// The status window drawn with Qt over the window layer: the header with the program's
// name and version, one row per request with its bar and text, the delayed show, the
// 500 ms animation of the barber pole, the about box and the prompts for a user name and
// password, built from the viewer bundle's dialogs.
#include "urlagent/status/status_window_qt.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTextCursor>
#include <algorithm>
#include <chrono>
#include <map>
#include <string.h>

#include "tamberly/legacy_errors.h"
#include "tamberly/legacy_util_system.h"
#include "viewerkit/bundle_dialogs.h"
#include "viewerkit/messages.h"

namespace tb::urlagent {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTimerAnimation = 1;
constexpr int kTimerShow = 2;
// The about entry reaches the owner through the same callback as the timers, negated to -16, so it
// cannot be mistaken for timer 1 or 2.
constexpr int kAboutCommand = 16;
constexpr int32_t kMsgCallFailed = 118;
constexpr int32_t kKindNew = 8;
constexpr uint32_t kIcon = 23038;
constexpr int kHeaderPadding = 16;
constexpr int kMinLineHeight = 10;

// Entries are addressed by position, 0 to 14, by status_colour() and by the literal numbers in
// draw_status_bar(), so reordering the table recolours the bars.
constexpr std::array<std::array<int, 3>, 15> kColours{{
    {0, 0, 0},       {82, 82, 82},    {141, 141, 141}, {190, 190, 190}, {223, 223, 223},
    {115, 115, 115}, {174, 174, 174}, {255, 255, 255}, {100, 100, 207}, {156, 159, 255},
    {207, 207, 255}, {241, 241, 241}, {49, 49, 156},   {0, 0, 141},     {67, 67, 67},
}};

QString q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Bundle lookups run in an error system of their own, so a text the bundles lack leaves
// no record in the error system of the request being served.
class ScratchErrors {
public:
    // Both steps before the attach must return 0. If one fails, attached_ stays false and the
    // lookups run with the thread's error system unchanged.
    ScratchErrors() {
        if (ZUGetCurrentThreadID(&thread_) == 0 && ZECreateSystem(&system_) == 0)
            attached_ = ZEAttachThreadToSystem(system_, thread_) == 0;
    }
    ~ScratchErrors() {
        // Detach comes before destroy, so the thread is never left attached to a system that no
        // longer exists. A system that was created but not attached is still destroyed.
        if (attached_) ZEDetachThreadFromSystem(system_, thread_);
        if (system_) ZEDestroySystem(system_);
    }
    ScratchErrors(const ScratchErrors&) = delete;
    ScratchErrors& operator=(const ScratchErrors&) = delete;

private:
    uint32_t thread_ = 0;
    int32_t system_ = 0;
    bool attached_ = false;
};

std::string text_of(uint32_t id) { return viewer::bundle_string(id, 0, false); }

// The name and version line followed by the notices the bundle has, a 0 standing for a
// blank.
std::string name_and_notices(uint32_t name, const uint32_t* notices, std::size_t count, const char* separator) {
    // Must live until the last text_of() below, since each lookup may fail on its own.
    ScratchErrors quiet;
    std::string out = text_of(name);
    // A blank goes in only when the name lacks one at its end. With no name at all, the result
    // starts directly with the version.
    if (!out.empty() && out.back() != ' ') out += ' ';
    out += std::string(kStatusVersion) + kWordSize;
    for (std::size_t i = 0; i < count; ++i) {
        if (notices[i] == 0) {
            out += separator;
            continue;
        }
        out += text_of(notices[i]);
    }
    return out;
}

void wipe(QString& s) {
    // data() on a QString that is still shared makes a private copy first, so the zeros reach the
    // original characters only if this is the last reference to them. The size is counted in
    // 16-bit units, hence the factor.
    if (!s.isEmpty()) explicit_bzero(s.data(), static_cast<std::size_t>(s.size()) * sizeof(QChar));
    s.clear();
}

void wipe(QByteArray& b) {
    if (!b.isEmpty()) explicit_bzero(b.data(), static_cast<std::size_t>(b.size()));
    b.clear();
}

// The field's text cut to at most 254 bytes at a character boundary; the field emptied.
std::string take_field(QWidget* control, Secret* secret) {
    auto* edit = qobject_cast<QLineEdit*>(control);
    // A control that is missing or is not a line edit counts as an empty field; `secret` is then
    // left as it was.
    if (!edit) return {};
    QString text = edit->text();
    // The field is emptied before the local copy is wiped, so that the copy no longer shares its
    // characters with the field when wipe() writes the zeros.
    edit->clear();
    QByteArray bytes = text.toUtf8();
    wipe(text);
    std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(bytes.size()), kMaxCredentialBytes);
    // If the first byte left out is a UTF-8 continuation byte (10xxxxxx), the cut falls inside a
    // character, so it moves back to that character's lead byte. With 253 ASCII letters and a
    // two-byte letter, n starts at 254, bytes[254] is a continuation byte, and n becomes 253: the
    // last letter is dropped whole. Text of 254 bytes or fewer gives n == size, so nothing past
    // the end is read.
    while (n > 0 && n < static_cast<std::size_t>(bytes.size()) &&
           (static_cast<unsigned char>(bytes[static_cast<qsizetype>(n)]) & 0xC0) == 0x80)
        --n;
    std::string out;
    // A secret goes straight into its Secret and the function returns an empty string, so no
    // std::string ever holds the password.
    if (secret) *secret = Secret(std::string_view(bytes.constData(), n));
    else out.assign(bytes.constData(), n);
    wipe(bytes);
    return out;
}

}  // namespace

QColor status_colour(int entry) {
    // at() throws std::out_of_range for an entry outside 0 to 14 instead of reading beyond the
    // table.
    const auto& c = kColours.at(static_cast<std::size_t>(entry));
    return QColor(c[0], c[1], c[2]);
}

void draw_status_bar(QPainter& p, const QRect& bar, int fill, int phase) {
    const int x0 = bar.left(), y0 = bar.top();
    // The lines at x1 and y1 lie 200 and 10 beyond the origin, which leaves a track of 199 columns
    // and 9 rows inside the frame.
    const int x1 = x0 + kBarWidth, y1 = y0 + kBarHeight;  // the frame's right and bottom lines
    auto hline = [&p](int entry, int xa, int xb, int y) {
        // Callers rely on an inverted range drawing nothing: near a full bar, several of the spans
        // below start to the right of their end.
        if (xb < xa) return;
        p.setPen(status_colour(entry));
        p.drawLine(xa, y, xb, y);
    };
    auto vline = [&p](int entry, int x, int ya, int yb) {
        if (yb < ya) return;
        p.setPen(status_colour(entry));
        p.drawLine(x, ya, x, yb);
    };
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    // Frame in entry 0 around the track, the outer line in entry 6 at left and top.
    p.fillRect(QRect(QPoint(x0 + 1, y0 + 1), QPoint(x1 - 1, y1 - 1)), status_colour(3));
    hline(0, x0, x1, y0);
    hline(0, x0, x1, y1);
    vline(0, x0, y0, y1);
    vline(0, x1, y0, y1);
    hline(6, x0 - 1, x1, y0 - 1);
    vline(6, x0 - 1, y0 - 1, y1);

    const int top = y0 + 1, bottom = y1 - 1, left = x0 + 1, right = x1 - 1;
    if (fill >= 0) {
        fill = std::min(fill, kBarWidth);
        // A fill of 200 is held to the last track column, x0 + 199. A fill of 0 puts `end` on the
        // frame line, so the empty track starts at the first column.
        const int end = std::min(x0 + fill, right);  // last column of the fill (x0: none)
        // Bottom edge 13, then 12, 8, 9, 10, 11, 10, 9, 8 rising to the top.
        static constexpr int kRows[] = {13, 12, 8, 9, 10, 11, 10, 9, 8};
        // The nine entries match the nine track rows, y0 + 9 up to y0 + 1. A taller bar would
        // leave its upper rows in the background colour, and a shorter one stops at `top`.
        int y = bottom;
        for (int entry : kRows) {
            if (fill == 0) break;
            if (y < top) break;
            hline(entry, left + 1, end, y);
            --y;
        }
        // The first column is a single highlight over the full height, which is why the rows above
        // start at left + 1. With a fill of 1 it is the only thing drawn.
        if (fill > 0) vline(8, left, top, bottom);
        // The empty track right of the fill.
        if (fill < 199) vline(0, end + 1, top, bottom);
        // The limits 199, 198, 197 and 196 belong to a bar 200 wide: each shading column is drawn
        // only while it still lies within the track. At a fill of 197, end + 2 is x0 + 199, the
        // last column; at 198 it would land on the frame.
        if (fill < 198) vline(1, end + 2, top, bottom);
        if (fill < 197) vline(2, end + 3, top, bottom);
        hline(2, end + 1, right, top);
        if (fill < 196) {
            hline(4, end + 4, right - 1, bottom);
            vline(4, right - 1, top + 1, bottom);
        }
        // Drawn last, over the right column. At a fill of 199 the coloured rows already reach that
        // column and are covered here, so only 200 looks completely full.
        if (fill < kBarWidth) vline(5, right, top, bottom);
    } else {
        // Barber pole: one diagonal per column from the left edge to beyond the right,
        // each rising 8 columns to the left over the track's height, in runs of 8 of
        // entries 14 and 10; the phase shifts the runs by one column per step. The
        // diagonals start far enough right that the track's top right corner is covered.
        const int height = bottom - top;  // 8: the rise of each diagonal
        for (int c = left; c <= right + height; ++c) {
            const int k = c - left;
            // The pattern repeats every 16 columns. At phase 1, columns k = 0 to 7 take entry 14
            // and 8 to 15 entry 10; at phase 2 the change comes at k = 7, one column further left.
            // Going from phase 16 back to 1 continues the movement without a jump.
            const int entry = ((k + phase - 1) % 16) < 8 ? 14 : 10;
            p.setPen(status_colour(entry));
            for (int r = 0; r <= height; ++r) {
                const int x = c - r * 8 / std::max(1, height);
                if (x >= left && x <= right) p.drawPoint(x, bottom - r);
            }
        }
    }
    p.restore();
}

std::string prompt_title(const PromptRequest& request) {
    // A missing part takes its brackets with it: realm "Files" and host "example" give "Files
    // (example)", either one alone is shown bare, and with both empty the title is empty.
    if (request.host.empty()) return request.realm;
    if (request.realm.empty()) return request.host;
    return request.realm + " (" + request.host + ")";
}

PromptAnswer read_credentials(ui::DescribedDialog& dialog, int result, bool ask_user, Credentials& out) {
    Credentials got;
    // Both fields are taken before the result is looked at, so a cancelled dialog is emptied as
    // well. A password-only prompt never reads a name.
    std::string user = ask_user ? take_field(dialog.control(status_ids::kUserField), nullptr) : std::string();
    take_field(dialog.control(status_ids::kPasswordField), &got.password);
    // Any end code but 1 drops what was typed, which makes the test below report not_answered.
    if (result != 1) {
        got.password.clear();
        user.clear();
    }
    // One filled field is enough. `out` is written only after this point, so a caller's earlier
    // credentials survive an unanswered prompt.
    if (user.empty() && got.password.empty()) return PromptAnswer::not_answered;
    if (auto* box = qobject_cast<QCheckBox*>(dialog.control(status_ids::kRememberBox))) got.remember = box->isChecked();
    got.user = std::move(user);
    out = std::move(got);
    return PromptAnswer::answered;
}

// Holds a reference to the owner's rows, which must outlive the widget. The header text is looked
// up once here and reused by each paint.
StatusWidget::StatusWidget(StatusRows& rows, std::function<void()> on_close)
    : ui::Window(nullptr, 0, Qt::Window), rows_(rows), on_close_(std::move(on_close)) {
    static constexpr uint32_t kNotices[] = {status_ids::kHeaderNotices[0], status_ids::kHeaderNotices[1],
                                            status_ids::kHeaderNotices[2], status_ids::kHeaderNotices[3]};
    header_ = name_and_notices(status_ids::kHeaderName, kNotices, 4, " ");
    std::string title;
    {
        ScratchErrors quiet;
        title = text_of(status_ids::kTitle);
    }
    setWindowTitle(q(title));
    // Qt then leaves the background alone, so paintEvent() has to cover the whole area; its
    // white-filled buffer does.
    setAttribute(Qt::WA_OpaquePaintEvent);  // every pixel is painted: no erase
    resize(kMinWindowWidth, kInitialWindowHeight);
    ui::centre_window(this);  // not at the screen's corner, under the viewer's windows
}

StatusWidget::~StatusWidget() = default;

// A desktop set with set_desktop() wins. Otherwise it is the screen's area without panels and
// docks, and 1024 x 768 when Qt reports no screen.
Rect StatusWidget::desktop() const {
    if (desktop_) return *desktop_;
    const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!s) return Rect{0, 0, 1024, 768};
    const QRect a = s->availableGeometry();
    return Rect{a.x(), a.y(), a.width(), a.height()};
}

// Repeats the geometry of paint_rows(); the two must change together. A bar 10 high on a line of
// 16 sits 3 pixels below the row's top. Before the first paint the smallest line height stands in
// for the measured one.
QRect StatusWidget::bar_rect(std::size_t i) const {
    const int row_top = header_height_ + kRowHeight * static_cast<int>(i) + 1;
    const int line = line_height_ > 0 ? line_height_ : kMinLineHeight;
    return QRect(kBarLeft, row_top + std::max(0, (line - kBarHeight) / 2), kBarWidth, kBarHeight);
}

void StatusWidget::fit(bool grow_only) {
    const QRect frame = frameGeometry();
    // The size rule works on the outer frame while resize() takes the inner size, so the
    // difference is kept here and subtracted below.
    const QSize decoration = frame.size() - geometry().size();
    const Rect current{frame.x(), frame.y(), frame.width(), frame.height()};
    const Fitted f = fit_window(current, header_height_, rows_.size(), grow_only, desktop());
    if (isMinimized()) {
        // A minimised window is not resized. The cleared flag makes changeEvent() fit it when it
        // is restored.
        size_fitted_ = false;
        return;
    }
    if (f.frame != current) {
        resize(std::max(1, f.frame.width - decoration.width()), std::max(1, f.frame.height - decoration.height()));
        // move() takes frame coordinates, so no decoration is subtracted here. An axis the size
        // rule did not move keeps its present position.
        if (f.moved_x || f.moved_y) move(f.moved_x ? f.frame.x : frame.x(), f.moved_y ? f.frame.y : frame.y());
    }
    size_fitted_ = true;
}

void StatusWidget::paintEvent(QPaintEvent*) {
    // Everything is drawn into a pixmap and copied to the window in one step, so the white fill
    // never shows as flicker.
    QPixmap buffer(size());
    if (buffer.isNull()) return;
    buffer.fill(Qt::white);
    QPainter p(&buffer);
    const QFontMetrics fm(font());
    // Measured once and kept for the widget's life. Both heights are needed by paint_rows(), so
    // this must come before it.
    if (line_height_ == 0) {
        line_height_ = std::max(kMinLineHeight, fm.boundingRect(QRect(0, 0, 1000, 1000), 0, "A").height());
        two_lines_height_ =
            std::max(line_height_, fm.boundingRect(QRect(0, 0, 1000, 1000), 0, "A\nB").height());
    }
    const QPixmap icon = viewer::bundle_pictures()(ui::PictureKind::icon, static_cast<int>(kIcon));
    if (!icon.isNull()) p.drawPixmap(0, 0, icon);
    // The height of 10000 is just room to wrap in; boundingRect() returns what the text really
    // takes at the present width.
    const QRect header_area(kHeaderTextLeft, 0, std::max(1, width() - kHeaderTextLeft), 10000);
    const QRect used = p.boundingRect(header_area, Qt::TextWordWrap, q(header_));
    p.setPen(Qt::black);
    p.drawText(header_area, Qt::TextWordWrap, q(header_));
    const int header = used.height() + kHeaderPadding;
    const bool header_changed = header != header_height_;
    header_height_ = header;
    paint_rows(p, header_height_);
    // Painting on the pixmap has to end before the pixmap is drawn into the window.
    p.end();
    QPainter w(this);
    w.drawPixmap(0, 0, buffer);
    // The rows start below the header, so a new header height changes the size needed. fit() sets
    // size_fitted_ when it resizes, which keeps the repaint that follows from fitting again.
    if (header_changed && !size_fitted_) fit(false);
}

void StatusWidget::paint_rows(QPainter& p, int top) {
    const QFontMetrics fm(font());
    const int text_width = std::max(1, width() - kTextLeft);
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const StatusRows::Row& row = rows_.at(i);
        const int row_top = top + kRowHeight * static_cast<int>(i) + 1;
        if (!row.state.text.empty()) {
            // The test handed to cut_text(): a text fits when, wrapped at the row's width, it
            // takes no more than two lines. The width check catches a long word that wrapping
            // cannot break.
            auto fits = [&](std::string_view t) {
                const QRect r = fm.boundingRect(QRect(0, 0, text_width, 100000), Qt::TextWordWrap, q(t));
                return r.height() <= two_lines_height_ && r.width() <= text_width;
            };
            const std::string shown = cut_text(row.state.text, fits);
            p.setPen(Qt::black);
            p.drawText(QRect(kTextLeft, row_top, text_width, two_lines_height_), Qt::TextWordWrap, q(shown));
        }
        const QRect bar(kBarLeft, row_top + std::max(0, (line_height_ - kBarHeight) / 2), kBarWidth, kBarHeight);
        // All rows share one phase, so their barber poles move in step. The upload value is passed
        // before the download value, and the row's third value is not drawn.
        draw_status_bar(p, bar, bar_fill_width(row.state.upload, row.state.download), phase_);
    }
}

void StatusWidget::closeEvent(QCloseEvent* e) {
    // Runs on each close, before the event is accepted; the widget itself stops nothing.
    if (on_close_) on_close_();
    e->accept();
}

void StatusWidget::changeEvent(QEvent* e) {
    ui::Window::changeEvent(e);
    // Makes up for a fit() that was put off because rows came or went while the window was
    // minimised.
    if (e->type() == QEvent::WindowStateChange && !isMinimized() && !size_fitted_) fit(false);
}

void StatusWidget::contextMenuEvent(QContextMenuEvent* e) {
    // The window's menu: the about entry, as the system menu had it.
    std::string label;
    {
        ScratchErrors quiet;
        label = text_of(status_ids::kAboutMenuEntry);
    }
    QMenu menu(this);
    QAction* about = menu.addAction(q(label.empty() ? std::string("About...") : label));
    about->setData(kAboutCommand);
    // exec() blocks until the menu closes and returns null when it is dismissed, which matches no
    // entry.
    if (menu.exec(e->globalPos()) == about && on_timer) on_timer(-kAboutCommand);
}

void StatusWidget::onTimer(int id) {
    if (on_timer) on_timer(id);
}

namespace {

// Joins the row model, the widget that paints it and two timers. Calls change rows_ first and then
// ask for a repaint; the widget reads the same rows_ when it paints. Timers are started and
// stopped only through start() and stop(), which keep the due times for next_wake_ms() in step.
class QtStatusWindow final : public StatusWindow {
public:
    explicit QtStatusWindow(StatusWindowSetup setup) {
        if (!QApplication::instance()) {
            // QApplication keeps references to argc and argv for its whole life, so they are
            // static. An application object that already exists is used and stays with its owner.
            static int argc = 1;
            static char name[] = "urlagent";
            static char* argv[] = {name, nullptr};
            app_ = std::make_unique<QApplication>(argc, argv);
        }
        widget_ = std::make_unique<StatusWidget>(rows_, std::move(setup.on_close));
        widget_->on_timer = [this](int id) { timer(id); };
        widget_->showMinimized();
    }
    ~QtStatusWindow() override { widget_.reset(); }

    StatusWidget* widget() { return widget_.get(); }

    bool has_window() const override { return true; }

    void add_row(RowOwner owner) override {
        if (rows_.add(owner)) {
            widget_->fit(true);
            // A delay already running is not restarted by further rows: with 12 seconds set, rows
            // added at 0 and 5 seconds still bring the window up at 12. A window that is already
            // open needs no delay.
            if (widget_->isMinimized() && !widget_->hasTimer(kTimerShow)) start(kTimerShow, delay_ms_);
            if (!widget_->hasTimer(kTimerAnimation)) start(kTimerAnimation, kAnimationPeriodMs);
        }
        widget_->update();
    }
    void change(RowOwner owner, const std::optional<std::string_view>& text, int download, int upload,
                int third) override {
        rows_.change(owner, text, download, upload, third);
        widget_->update();
    }
    void remove_row(RowOwner owner, bool stopping) override {
        if (!rows_.remove(owner)) return;
        if (rows_.empty()) stop(kTimerAnimation);
        // While stopping, the window is neither minimised nor resized, and the row disappears at
        // its next repaint.
        if (stopping) return;
        if (restored_by_show_ && rows_.empty()) {
            // Keeps the change of state from taking the keyboard focus away from the program the
            // user is working in. It is switched off again so that later shows can activate the
            // window.
            widget_->setAttribute(Qt::WA_ShowWithoutActivating, true);
            widget_->showMinimized();
            widget_->setAttribute(Qt::WA_ShowWithoutActivating, false);
            restored_by_show_ = false;
            // The delay may be running again if the user minimised the window and another row came
            // after that.
            stop(kTimerShow);
        }
        widget_->update();
        widget_->fit(false);
    }
    std::size_t row_count() const override { return rows_.size(); }
    std::optional<RowState> row(RowOwner owner) const override { return rows_.get(owner); }
    void set_show_delay_seconds(int seconds) override {
        // At most 86,400 seconds, so the milliseconds (86,400,000) fit an int. A delay already
        // running keeps its old length.
        delay_ms_ = std::clamp(seconds, 1, 24 * 3600) * 1000;
    }
    void set_show_allowed(bool allowed) override { show_allowed_ = allowed; }
    void show_now() override { widget_->showNormal(); }
    void minimise() override { widget_->showMinimized(); }
    bool is_shown() const override { return widget_->isVisible() && !widget_->isMinimized(); }

    void show_about() override {
        std::string why;
        std::unique_ptr<ui::DescribedDialog> d = viewer::bundle_dialog(status_ids::kAboutDialog, widget_.get(), &why);
        if (!d) {
            missing_dialog(why);
            return;
        }
        if (auto* text = qobject_cast<QPlainTextEdit*>(d->control(status_ids::kAboutText))) {
            text->setPlainText(q(about_text()));
            text->moveCursor(QTextCursor::Start);  // no selection
        }
        if (auto* close = qobject_cast<QPushButton*>(d->control(status_ids::kAboutClose))) {
            ui::DescribedDialog* box = d.get();
            // The dialog is also the connection's context object, so the connection ends with it
            // and `box` cannot be used after the dialog is gone.
            QObject::connect(close, &QPushButton::clicked, box, [box] { box->endDialog(1); });
        }
        ui::run_modal(*d);
    }

    PromptAnswer ask_credentials(const PromptRequest& request, Credentials& out) override {
        // A minimised window is left minimised; only one already on screen is brought forward.
        if (is_shown()) {
            widget_->raise();
            widget_->activateWindow();
        }
        const uint32_t id = request.ask_user ? status_ids::kUserPasswordDialog : status_ids::kPasswordDialog;
        std::string why;
        std::unique_ptr<ui::DescribedDialog> d = viewer::bundle_dialog(id, widget_.get(), &why);
        if (!d) {
            missing_dialog(why);
            // A dialog that cannot be built looks to the caller like a cancelled prompt; the
            // reason is in the error record.
            return PromptAnswer::not_answered;
        }
        // The first static text names who asks: the realm and its host.
        const QList<QLabel*> labels = d->findChildren<QLabel*>();
        if (!labels.isEmpty()) labels.front()->setText(q(prompt_title(request)));
        const int result = ui::run_modal(*d);
        // The fields are read after the modal loop has ended but while `d` still owns the
        // controls.
        return read_credentials(*d, result, request.ask_user, out);
    }

    void process_events() override {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    int next_wake_ms() const override {
        const auto now = Clock::now();
        long long best = -1;
        for (const auto& [id, due] : due_) {
            const long long left =
                std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count());
            if (best < 0 || left < best) best = left;
        }
        return static_cast<int>(best);
    }

private:
    void start(int id, int ms) {
        widget_->setTimer(id, ms);
        periods_[id] = ms;
        due_[id] = Clock::now() + std::chrono::milliseconds(ms);
    }
    void stop(int id) {
        // The due time has to go with the timer: a stale entry would soon give 0 from
        // next_wake_ms() on each turn and keep the loop from waiting.
        widget_->killTimer(id);
        periods_.erase(id);
        due_.erase(id);
    }
    void timer(int id) {
        if (id == -kAboutCommand) {
            show_about();
            return;
        }
        // The timers repeat, so the next due time is set before the work; a stop() further down
        // removes it again.
        if (auto it = periods_.find(id); it != periods_.end())
            due_[id] = Clock::now() + std::chrono::milliseconds(it->second);
        if (id == kTimerAnimation) {
            widget_->advance_phase();
            widget_->update();
        } else if (id == kTimerShow) {
            if (!show_allowed_) return;  // runs again after the next period
            if (!rows_.empty()) {
                // Must be noted before showNormal(), after which the window no longer counts as
                // minimised. If the user had opened it already, the flag stays false and
                // remove_row() will not minimise it.
                if (!restored_by_show_) restored_by_show_ = widget_->isMinimized();
                widget_->showNormal();
            }
            // The show happens once per delay, so its timer ends here, also when all rows went
            // away in the meantime.
            stop(kTimerShow);
        }
    }
    std::string about_text() const {
        return name_and_notices(status_ids::kAboutName, status_ids::kAboutNotices,
                                std::size(status_ids::kAboutNotices), "");
    }
    static void missing_dialog(const std::string& why) {
        // The reason is passed as an argument to "%s", so a percent sign in it is not read as a
        // format.
        ZERegisterErrorEx(nullptr, __FILE__, __DATE__, __LINE__, kKindNew, 0, status_ids::kLocGetUserAndPassword,
                          kMsgCallFailed, "%s", why.c_str());
    }

    // Members are destroyed in reverse order: the application must outlast the widget, and so must
    // rows_, which the widget refers to.
    std::unique_ptr<QApplication> app_;
    StatusRows rows_;
    std::unique_ptr<StatusWidget> widget_;
    int delay_ms_ = kDefaultShowDelaySeconds * 1000;
    bool show_allowed_ = true;
    bool restored_by_show_ = false;
    std::map<int, int> periods_;
    std::map<int, Clock::time_point> due_;
};

}  // namespace

std::unique_ptr<StatusWindow> make_qt_status_window(StatusWindowSetup setup) {
    return std::make_unique<QtStatusWindow>(std::move(setup));
}

StatusWidget* status_widget_of(StatusWindow& window) {
    // The pointer stays owned by the window and is valid only as long as the window lives.
    auto* qt = dynamic_cast<QtStatusWindow*>(&window);
    return qt ? qt->widget() : nullptr;
}

}  // namespace tb::urlagent
