// A field's scroll bar painted without a widget: the faces of a page and the editors' bars
// at rest draw through it, so that a paint costs the same whatever else the page holds.
#pragma once

#include <QPalette>
#include <QRect>
#include <Qt>

class QPainter;
class QWidget;

namespace tb::viewer {

// Paints a scroll bar of `rect` (painter coordinates) as a bar of the surface with the
// colours, orientation, range 0 to `maximum`, page step and value would look, by the
// surface's style, without a widget. A bar `kept` is drawn once for each look and kept as a
// picture (the faces' bars, which a page shows in few looks); another is drawn straight
// (an editor's, whose value and range change as it scrolls and as its text grows).
void paint_scroll_bar(QPainter &painter, const QWidget *surface, const QPalette &palette, Qt::Orientation orientation,
                      const QRect &rect, int maximum, int pageStep, int value = 0, bool kept = true);

} // namespace tb::viewer
