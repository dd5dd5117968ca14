// The painted widgets of labels and lines (see item_widgets.h). They draw through the
// window layer's painter at 100 %; at any other zoom that drawing is made off screen and
// resampled to the widget's zoomed size.
#include "items/item_widgets.h"

#include <QPaintEvent>
#include <QPainter>

#include "drawing/zoom.h"
#include "images/image_header.h"
#include "items/items.h"
#include "platform/ui/painter.h"

namespace tb::viewer {
namespace {

constexpr tb::ui::ColourRef kBlack = 0x000000, kGrey = 0x808080, kLightGrey = 0xC0C0C0, kWhite = 0xFFFFFF;

QColor system_colour(QPalette::ColorRole role) { return QPalette().color(role); }

void line(tb::ui::Painter &p, tb::ui::ColourRef colour, std::initializer_list<QPoint> points) {
    tb::ui::Pen pen;
    pen.colour = colour;
    p.selectPen(pen);
    auto it = points.begin();
    p.moveTo(it->x(), it->y());
    for (++it; it != points.end(); ++it) p.lineTo(it->x(), it->y());
}

} // namespace

LabelWidget::LabelWidget(QWidget *parent, LabelItem *item) : QWidget(parent), item_(item) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setObjectName("ZT.LABEL");
}

void LabelWidget::setText(const std::string &text) {
    text_ = QString::fromStdString(text);
    lines_.reset();
    update();
}

void LabelWidget::paintEvent(QPaintEvent *event) {
    if (!item_) return;
    QPainter qp(this);
    // Only the exposed part is drawn: a long text paints the lines a repaint shows.
    qp.setClipRect(event->rect());
    PageHost *host = item_->host();
    const Box &body = item_->body_box();
    DrawZoomed(qp, rect(), QSize(body.width, body.height), host ? host->zoom() : 100,
               [this](QPainter &painter, const QRect &area) { draw(painter, area); });
}

void LabelWidget::draw(QPainter &qp, const QRect &area) {
    qp.save();
    qp.translate(area.topLeft());
    const int width = area.width(), height = area.height();
    tb::ui::Painter p(qp);
    PageHost *host = item_->host();
    const bool system = host && host->preference(pref::kUseSystemColors);
    const LabelItem::Look &look = item_->look();
    const Colour bg = look.bg;
    if (!bg.transparent)
        p.fillRect(QRect(0, 0, width, height),
                   system ? tb::ui::colour_ref(system_colour(QPalette::Base)) : (bg.colorref() & 0xFFFFFF));
    if (const FormImage *image = item_->image(); image && image->dib()) {
        // The picture at its own size, centred in the label.
        const int32_t w = image->width(), h = image->height();
        image->dib()->Draw(qp, (width - w) / 2, (height - h) / 2, w, h, kImageResize);
    } else if (!text_.isEmpty()) {
        if (FontEntry *f = item_->value_font()) p.selectFont(f->scaledFont(0, 100, 100));
        const Colour fc = look.font;
        p.setTextColour(system ? tb::ui::colour_ref(system_colour(QPalette::WindowText)) : (fc.colorref() & 0xFFFFFF));
        p.setTransparentBackground(true);
        unsigned flags = tb::ui::text_flags::wordBreak | tb::ui::text_flags::noPrefix | tb::ui::text_flags::expandTabs;
        const int32_t j = item_->justify();
        if (j == 2) flags |= tb::ui::text_flags::center;
        else if (j == 3) flags |= tb::ui::text_flags::right;
        QRect r = QRect(0, 0, width, height).adjusted(3, 3, -2, -2);
        // A text taller than its rectangle (a large title in a low label) is not cut at the
        // rectangle: it keeps its top and runs on to the label's own edge. That is asked only
        // of a paint that reaches below the rectangle (above it the rectangle clips the
        // lines alike): a long text is then wrapped only as far as the paint shows.
        const int shownBottom = qp.hasClipping() ? qp.clipBoundingRect().toAlignedRect().bottom() : height - 1;
        if (shownBottom > r.bottom() && p.textTallerThan(text_, r, flags, lines_))
            flags |= tb::ui::text_flags::noClip;
        p.paintText(text_, r, flags, lines_);
    }
    if (look.border) {
        const int R = width - 1, B = height - 1;
        const tb::ui::ColourRef shadow =
            system ? tb::ui::colour_ref(system_colour(QPalette::Dark)) : kGrey;
        const tb::ui::ColourRef light = system ? tb::ui::colour_ref(system_colour(QPalette::Light)) : kWhite;
        // Top and left: grey outside, black inside; bottom and right: white outside, light grey inside.
        line(p, shadow, {{0, B}, {0, 0}, {R + 1, 0}});
        line(p, system ? shadow : kBlack, {{1, B - 1}, {1, 1}, {R, 1}});
        line(p, light, {{0, B}, {R, B}, {R, -1}});
        line(p, system ? shadow : kLightGrey, {{1, B - 1}, {R - 1, B - 1}, {R - 1, 0}});
    }
    qp.restore();
}

LineWidget::LineWidget(QWidget *parent, LineItem *item) : QWidget(parent), item_(item) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setObjectName("ZT.LINE");
}

void LineWidget::paintEvent(QPaintEvent *event) {
    if (!item_) return;
    QPainter qp(this);
    // Only the exposed part is drawn: a line may be as large as the pane.
    qp.setClipRect(event->rect());
    PageHost *host = item_->host();
    const Box &body = item_->body_box();
    DrawZoomed(qp, rect(), QSize(body.width, body.height), host ? host->zoom() : 100,
               [this](QPainter &painter, const QRect &area) { draw(painter, area); });
}

void LineWidget::draw(QPainter &qp, const QRect &area) {
    qp.save();
    qp.translate(area.topLeft());
    draw_at_origin(qp, area.width(), area.height());
    qp.restore();
}

void LineWidget::draw_at_origin(QPainter &qp, int width, int height) {
    tb::ui::Painter p(qp);
    PageHost *host = item_->host();
    const bool system = host && host->preference(pref::kUseSystemColors);
    const tb::ui::ColourRef text = tb::ui::colour_ref(system_colour(QPalette::WindowText));
    const Box &b = item_->item_box();
    const bool framed = b.width >= 5 && b.height >= 5;
    const int R = width - 1, B = height - 1; // the draw rectangle less 1 on the right and bottom
    if (framed) {
        line(p, system ? text : kGrey, {{0, B}, {0, 0}, {R, 0}});
        line(p, system ? text : kBlack, {{1, B - 1}, {1, 1}, {R - 1, 1}});
        line(p, system ? text : kLightGrey, {{1, B - 1}, {R - 1, B - 1}, {R - 1, 0}});
        line(p, system ? text : kWhite, {{0, B}, {R, B}, {R, -1}});
    }
    const Colour c = item_->font_colour();
    if (c.transparent) return;
    const tb::ui::ColourRef colour = system ? text : (c.colorref() & 0xFFFFFF);
    tb::ui::Pen pen;
    pen.colour = colour;
    tb::ui::Brush brush;
    brush.colour = colour;
    p.selectPen(pen);
    p.selectBrush(brush);
    if (framed) p.rectangle(2, 2, R - 1, B - 1);
    else p.rectangle(0, 0, R + 1, B + 1);
}

void draw_item_label(QPainter &qp, VisibleItem *item, const QString &text, const QRect &area) {
    if (!item) return;
    qp.save();
    qp.translate(area.topLeft());
    tb::ui::Painter p(qp);
    PageHost *host = item->host();
    const bool system = host && host->preference(pref::kUseSystemColors);
    // The label's background (none: what lies behind shows), then its text in the label
    // font: the label's font colour while the item is active, light grey when it is not.
    const Colour bg = item->label_bg_colour();
    if (!bg.transparent)
        p.fillRect(QRect(0, 0, area.width(), area.height()),
                   system ? tb::ui::colour_ref(system_colour(QPalette::Base)) : (bg.colorref() & 0xFFFFFF));
    FontEntry *font = item->label_font();
    if (!text.isEmpty() && font) {
        tb::ui::ColourRef colour = kLightGrey;
        if (system) colour = tb::ui::colour_ref(system_colour(QPalette::WindowText));
        else if (item->is_active()) colour = item->label_font_colour().colorref() & 0xFFFFFF;
        p.selectFont(font->scaledFont(0, 100, 100));
        p.setTextColour(colour);
        p.setTransparentBackground(true);
        namespace tf = tb::ui::text_flags;
        QRect r(0, 0, area.width(), area.height());
        p.drawText(text, r, tf::editControl | tf::noPrefix | tf::externalLeading | tf::expandTabs | tf::wordBreak);
    }
    qp.restore();
}

QWidget *make_label_widget(QWidget *parent, LabelItem *item, const std::string &text) {
    auto *w = new LabelWidget(parent, item);
    w->setText(text);
    return w;
}
QWidget *make_line_widget(QWidget *parent, LineItem *item) { return new LineWidget(parent, item); }
QWidget *make_border_box(QWidget *parent) { return new BorderBox(parent); }
void set_label_widget_text(QWidget *widget, const std::string &text) {
    if (auto *l = qobject_cast<LabelWidget *>(widget)) l->setText(text);
}
void detach_item_widget(QWidget *widget) {
    if (auto *l = qobject_cast<LabelWidget *>(widget)) l->detach();
    else if (auto *n = qobject_cast<LineWidget *>(widget)) n->detach();
}

BorderBox::BorderBox(QWidget *parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setEnabled(false);
    raise();
}

void BorderBox::paintEvent(QPaintEvent *) {
    QPainter qp(this);
    tb::ui::Painter p(qp);
    p.frameRect(rect(), kBlack);
}

} // namespace tb::viewer
