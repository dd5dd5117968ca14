// A scroll bar drawn by the style alone (see scroll_bar_paint.h).
#include "items/scroll_bar_paint.h"

#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QWidget>

namespace tb::viewer {

void paint_scroll_bar(QPainter &p, const QWidget *surface, const QPalette &palette, Qt::Orientation orientation,
                      const QRect &rect, int maximum, int pageStep, int value, bool kept) {
    if (rect.isEmpty()) return;
    // What a scroll bar of the surface, never shown and at the value, paints for
    // itself: the option it gives the style, drawn by the surface's style. No widget is made
    // or rendered, so a paint of a face costs the same whatever else the surface holds.
    QStyleOptionSlider option;
    if (surface) option.initFrom(surface);
    // A bar of its own has neither the keyboard focus nor the mouse over it.
    option.state &= ~(QStyle::State_HasFocus | QStyle::State_MouseOver);
    option.palette = palette;
    option.rect = QRect(QPoint(0, 0), rect.size());
    option.orientation = orientation;
    option.minimum = 0;
    option.maximum = maximum;
    option.sliderPosition = value;
    option.sliderValue = value;
    option.singleStep = 1;
    option.pageStep = pageStep;
    option.upsideDown = false;
    if (orientation == Qt::Horizontal) option.state |= QStyle::State_Horizontal;
    option.subControls = QStyle::SC_All;
    option.activeSubControls = QStyle::SC_None;
    option.styleObject = nullptr;
    QStyle *style = surface ? surface->style() : QApplication::style();
    if (style->styleHint(QStyle::SH_ScrollBar_Transient, &option, nullptr)) option.state |= QStyle::State_On;
    if (!kept) {
        p.save();
        p.translate(rect.topLeft());
        p.setPen(QPen(palette.brush(QPalette::WindowText), 1));
        p.setBrush(palette.brush(QPalette::Window));
        if (surface) p.setFont(surface->font());
        style->drawComplexControl(QStyle::CC_ScrollBar, &option, &p, nullptr);
        p.restore();
        return;
    }
    // The faces of a page show few different bars (fields of a size and a text's length
    // alike): each is drawn once and kept as a picture, painted again where it shows.
    const qreal ratio = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    const QString key = QStringLiteral("tb-field-bar:%1:%2x%3:%4:%5:%6:%7:%8:%9:%10")
                            .arg(orientation)
                            .arg(rect.width())
                            .arg(rect.height())
                            .arg(maximum)
                            .arg(pageStep)
                            .arg(value)
                            .arg(palette.cacheKey())
                            .arg(static_cast<uint>(option.state))
                            .arg(reinterpret_cast<quintptr>(style))
                            .arg(ratio);
    QPixmap picture;
    if (!QPixmapCache::find(key, &picture)) {
        picture = QPixmap((QSizeF(rect.size()) * ratio).toSize());
        picture.setDevicePixelRatio(ratio);
        picture.fill(Qt::transparent);
        QPainter drawn(&picture);
        // The state a widget's own painter starts with.
        drawn.setPen(QPen(palette.brush(QPalette::WindowText), 1));
        drawn.setBrush(palette.brush(QPalette::Window));
        if (surface) drawn.setFont(surface->font());
        style->drawComplexControl(QStyle::CC_ScrollBar, &option, &drawn, nullptr);
        drawn.end();
        QPixmapCache::insert(key, picture);
    }
    p.drawPixmap(rect.topLeft(), picture);
}

} // namespace tb::viewer
