// The painter facade over QPainter (see painter.h for the rules it keeps).
#include "platform/ui/painter.h"

#include "platform/ui/text_lines.h"

#include <QFontMetrics>
#include <QPaintDevice>
#include <QPolygon>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace tb::ui {

QColor colour_of(ColourRef ref) {
    return QColor(static_cast<int>(ref & 0xFF), static_cast<int>((ref >> 8) & 0xFF), static_cast<int>((ref >> 16) & 0xFF));
}

ColourRef colour_ref(const QColor &colour) {
    return static_cast<ColourRef>(colour.red()) | (static_cast<ColourRef>(colour.green()) << 8) |
           (static_cast<ColourRef>(colour.blue()) << 16);
}

Painter::Painter(QPainter &painter) : painter_(painter), font_(painter.font()) {
    painter_.save();
    painter_.setRenderHint(QPainter::Antialiasing, false);
    painter_.setRenderHint(QPainter::TextAntialiasing, true);
    painter_.setRenderHint(QPainter::SmoothPixmapTransform, false);
    applyPen();
    applyBrush();
}

Painter::~Painter() { painter_.restore(); }

QPen Painter::qpen() const {
    if (pen_.style == PenStyle::none)
        return QPen(Qt::NoPen);
    QPen pen(colour_of(pen_.colour));
    pen.setWidth(std::max(pen_.width, 0) <= 1 ? 0 : pen_.width);
    pen.setJoinStyle(Qt::MiterJoin);
    pen.setCapStyle(Qt::FlatCap);
    switch (pen_.style) {
    case PenStyle::dash: pen.setStyle(Qt::DashLine); break;
    case PenStyle::dot: pen.setStyle(Qt::DotLine); break;
    case PenStyle::dashDot: pen.setStyle(Qt::DashDotLine); break;
    case PenStyle::dashDotDot: pen.setStyle(Qt::DashDotDotLine); break;
    default: pen.setStyle(Qt::SolidLine); break;
    }
    return pen;
}

void Painter::applyPen() { painter_.setPen(qpen()); }

void Painter::applyBrush() {
    if (brush_.style == BrushStyle::none)
        painter_.setBrush(Qt::NoBrush);
    else
        painter_.setBrush(colour_of(brush_.colour));
}

Pen Painter::selectPen(const Pen &pen) {
    Pen previous = pen_;
    pen_ = pen;
    applyPen();
    return previous;
}

Brush Painter::selectBrush(const Brush &brush) {
    Brush previous = brush_;
    brush_ = brush;
    applyBrush();
    return previous;
}

QFont Painter::selectFont(const QFont &font) {
    QFont previous = font_;
    font_ = font;
    return previous;
}

ColourRef Painter::setTextColour(ColourRef colour) { return std::exchange(textColour_, colour); }
ColourRef Painter::setBackColour(ColourRef colour) { return std::exchange(backColour_, colour); }
bool Painter::setTransparentBackground(bool transparent) { return std::exchange(transparent_, transparent); }
int Painter::setCharacterExtra(int extra) { return std::exchange(extra_, std::max(extra, 0)); }

bool Painter::pixelUnits() const { return painter_.transform().type() <= QTransform::TxTranslate; }

QRect Painter::visibleRect() const {
    if (painter_.hasClipping())
        return painter_.clipBoundingRect().toAlignedRect();
    const QPaintDevice *device = painter_.device();
    const QRect deviceRect = device ? QRect(0, 0, device->width(), device->height()) : QRect();
    return painter_.transform().inverted().mapRect(deviceRect);
}

void Painter::moveTo(int x, int y) { position_ = QPoint(x, y); }

void Painter::lineTo(int x, int y) {
    const QPoint from = position_;
    const QPoint to(x, y);
    position_ = to;
    if (pen_.style == PenStyle::none || from == to)
        return;
    if (pen_.width <= 1 && (pen_.style == PenStyle::solid || pen_.style == PenStyle::insideFrame) && pixelUnits()) {
        // Thin solid lines in device pixels, every pixel but the end point, and only where
        // they can show: within the clip (a widget's paint clips to what is exposed) or the
        // device, so a line as long as a page costs what its visible part does.
        const QColor colour = colour_of(pen_.colour);
        const QRect visible = visibleRect();
        // The pixels between two corners, both included, whichever way they lie.
        const auto between = [](const QPoint &a, const QPoint &b) {
            return QRect(QPoint(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                         QPoint(std::max(a.x(), b.x()), std::max(a.y(), b.y())));
        };
        if (!between(from, to).intersects(visible))
            return;
        if (from.y() == y || from.x() == x) {
            // Along an axis the pixels from the start up to the end point form one rectangle.
            const QPoint last(x == from.x() ? x : x + (from.x() < x ? -1 : 1),
                              y == from.y() ? y : y + (from.y() < y ? -1 : 1));
            const QRect pixels = between(from, last) & visible;
            if (!pixels.isEmpty())
                painter_.fillRect(pixels, colour);
            return;
        }
        // Any other slope by Bresenham's walk.
        int x0 = from.x(), y0 = from.y();
        const int dx = std::abs(x - x0), dy = -std::abs(y - y0);
        const int sx = x0 < x ? 1 : -1, sy = y0 < y ? 1 : -1;
        int error = dx + dy;
        while (x0 != x || y0 != y) {
            painter_.fillRect(QRect(x0, y0, 1, 1), colour);
            const int twice = 2 * error;
            if (twice >= dy) {
                error += dy;
                x0 += sx;
            }
            if (twice <= dx) {
                error += dx;
                y0 += sy;
            }
        }
        return;
    }
    // Wide or patterned pens: flat caps end the line at the end point.
    painter_.setBrush(Qt::NoBrush);
    painter_.drawLine(from, to);
    applyBrush();
}

void Painter::polyline(const std::vector<QPoint> &points) {
    if (points.empty())
        return;
    moveTo(points.front().x(), points.front().y());
    for (std::size_t i = 1; i < points.size(); ++i)
        lineTo(points[i].x(), points[i].y());
}

void Painter::rectangle(int left, int top, int right, int bottom) {
    if (right < left)
        std::swap(left, right);
    if (bottom < top)
        std::swap(top, bottom);
    const int width = right - left, height = bottom - top;
    if (width <= 0 || height <= 0)
        return;
    if (pen_.style == PenStyle::none) {
        // Without a pen the filled area is one pixel smaller on the right and at the bottom.
        if (brush_.style != BrushStyle::none && width > 1 && height > 1)
            painter_.fillRect(QRect(left, top, width - 1, height - 1), colour_of(brush_.colour));
        return;
    }
    if (brush_.style != BrushStyle::none)
        painter_.fillRect(QRect(left, top, width, height), colour_of(brush_.colour));
    painter_.setBrush(Qt::NoBrush);
    if (pen_.width <= 1 && pen_.style == PenStyle::solid && pixelUnits()) {
        const QColor colour = colour_of(pen_.colour);
        painter_.fillRect(QRect(left, top, width, 1), colour);
        painter_.fillRect(QRect(left, bottom - 1, width, 1), colour);
        painter_.fillRect(QRect(left, top, 1, height), colour);
        painter_.fillRect(QRect(right - 1, top, 1, height), colour);
    } else {
        painter_.drawRect(QRect(left, top, width - 1, height - 1));
    }
    applyBrush();
}

void Painter::ellipse(int left, int top, int right, int bottom) {
    if (right < left)
        std::swap(left, right);
    if (bottom < top)
        std::swap(top, bottom);
    if (right - left <= 0 || bottom - top <= 0)
        return;
    painter_.drawEllipse(QRect(left, top, right - left - 1, bottom - top - 1));
}

void Painter::arc(int left, int top, int right, int bottom, int x1, int y1, int x2, int y2) {
    if (pen_.style == PenStyle::none || right - left <= 0 || bottom - top <= 0)
        return;
    const double cx = (left + right) / 2.0, cy = (top + bottom) / 2.0;
    // Angles counter-clockwise from three o'clock, y growing upwards.
    const double start = std::atan2(cy - y1, x1 - cx) * 180.0 / M_PI;
    const double end = std::atan2(cy - y2, x2 - cx) * 180.0 / M_PI;
    double span = end - start;
    while (span <= 0)
        span += 360.0;
    painter_.drawArc(QRect(left, top, right - left - 1, bottom - top - 1), static_cast<int>(std::lround(start * 16)),
                     static_cast<int>(std::lround(span * 16)));
}

void Painter::polygon(const std::vector<QPoint> &points) {
    if (points.size() < 2)
        return;
    QPolygon polygon(static_cast<int>(points.size()));
    for (std::size_t i = 0; i < points.size(); ++i)
        polygon.setPoint(static_cast<int>(i), points[i]);
    painter_.drawPolygon(polygon, Qt::OddEvenFill);
}

void Painter::fillRect(const QRect &rect, ColourRef colour) { painter_.fillRect(rect, colour_of(colour)); }

void Painter::fillRect(const QRect &rect, const Brush &brush) {
    if (brush.style != BrushStyle::none)
        painter_.fillRect(rect, colour_of(brush.colour));
}

void Painter::frameRect(const QRect &rect, ColourRef colour) {
    if (rect.width() <= 0 || rect.height() <= 0)
        return;
    const QColor c = colour_of(colour);
    painter_.fillRect(QRect(rect.left(), rect.top(), rect.width(), 1), c);
    painter_.fillRect(QRect(rect.left(), rect.bottom(), rect.width(), 1), c);
    painter_.fillRect(QRect(rect.left(), rect.top(), 1, rect.height()), c);
    painter_.fillRect(QRect(rect.right(), rect.top(), 1, rect.height()), c);
}

void Painter::setClipRect(const std::optional<QRect> &rect) {
    if (!rect) {
        painter_.setClipping(false);
        return;
    }
    painter_.setClipRect(*rect, Qt::ReplaceClip);
}

QRect Painter::clipBox() const {
    if (painter_.hasClipping())
        return painter_.clipBoundingRect().toAlignedRect();
    const QPaintDevice *device = painter_.device();
    if (device == nullptr)
        return {};
    const QRect area(0, 0, device->width(), device->height());
    return painter_.transform().inverted().mapRect(area);
}

void Painter::drawImage(const QRect &destination, const QImage &image, const QRect &source) {
    if (image.isNull() || destination.width() == 0 || destination.height() == 0 || source.isEmpty())
        return;
    const bool smooth = painter_.testRenderHint(QPainter::SmoothPixmapTransform);
    painter_.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter_.drawImage(QRectF(destination), image, QRectF(source));
    painter_.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
}

namespace {

QFont spaced(const QFont &font, int extra) {
    QFont copy = font;
    if (extra > 0)
        copy.setLetterSpacing(QFont::AbsoluteSpacing, extra);
    return copy;
}

// Width of a run with tabs expanded to stops `stop` units apart.
int run_width(const QFontMetrics &metrics, std::u16string_view text, bool expandTabs, int stop) {
    if (!expandTabs)
        return metrics.horizontalAdvance(QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())));
    int x = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != u'\t')
            continue;
        const auto part = text.substr(start, i - start);
        x += metrics.horizontalAdvance(QString::fromUtf16(part.data(), static_cast<qsizetype>(part.size())));
        if (i < text.size())
            x = next_tab_stop(x, stop);
        start = i + 1;
    }
    return x;
}

// How many characters of `line` start before `width`: the characters a box that wide shows
// (the last of them perhaps cut by its edge). Never splits a surrogate pair.
std::size_t starting_before(std::u16string_view line, int width, const MeasureRun &measure) {
    // The largest count whose run ends before the edge, by halving: the next character
    // starts there, inside the box.
    std::size_t low = 0, high = line.size();
    while (low < high) {
        const std::size_t mid = low + (high - low + 1) / 2;
        if (measure(line.substr(0, mid)) < width) low = mid;
        else high = mid - 1;
    }
    std::size_t count = std::min(low + 1, line.size());
    if (count < line.size() && (line[count] & 0xFC00) == 0xDC00) ++count;
    return count;
}

int stop_of(int asked, const QFontMetrics &metrics) {
    return asked > 0 ? asked : tab_stop_distance(metrics.averageCharWidth());
}

} // namespace

int Painter::textWidth(std::u16string_view text) const {
    const QFontMetrics metrics(spaced(font_, extra_), painter_.device());
    return run_width(metrics, text, true, stop_of(tabStop_, metrics));
}

int Painter::setTabStop(int stop) {
    const int previous = tabStop_;
    tabStop_ = std::max(stop, 0);
    return previous;
}

int Painter::lineHeight(bool withExternalLeading) const {
    const QFontMetrics metrics(font_, painter_.device());
    return metrics.height() + (withExternalLeading ? std::max(metrics.leading(), 0) : 0);
}

namespace {

std::u16string_view view_of(const QString &text) {
    return {reinterpret_cast<const char16_t *>(text.utf16()), static_cast<std::size_t>(text.size())};
}

} // namespace

// What one text in the selected font needs to be measured, wrapped and drawn.
struct Painter::TextSetup {
    QFont font;
    QFontMetrics metrics;
    bool tabs;
    int stop;
    MeasureRun measure;
    int width;
    int pitch;
    std::shared_ptr<const WrappedText> wrapped;

    TextSetup(const Painter &p, std::u16string_view text, const QRect &rect, unsigned flags, TextMemo *memo)
        : font(spaced(p.font_, p.extra_)), metrics(font, p.painter_.device()),
          tabs((flags & text_flags::expandTabs) != 0), stop(stop_of(p.tabStop_, metrics)),
          measure([this](std::u16string_view run) { return run_width(metrics, run, tabs, stop); }),
          width(rect.right() + 1 - rect.left()),
          pitch(metrics.height() +
                ((flags & text_flags::externalLeading) != 0 ? std::max(metrics.leading(), 0) : 0)) {
        using namespace text_flags;
        // A wrapped text is wrapped once for its font on this device and its width, not at
        // every paint: the lines are kept (text_lines.h) under a key of everything the
        // measure reads.
        const QPaintDevice *device = p.painter_.device();
        const QString key = font.key() + QStringLiteral("|%1x%2|%3")
                                             .arg(device ? device->logicalDpiX() : 0)
                                             .arg(device ? device->logicalDpiY() : 0)
                                             .arg(tabs ? stop : 0);
        // Only what changes the lines: calcRect, the alignment and clipping do not.
        const unsigned lineFlags = flags & (singleLine | wordBreak);
        if (memo && memo->wrapped_ && memo->text_ == text.data() && memo->size_ == text.size() &&
            memo->width_ == width && memo->flags_ == lineFlags && memo->key_ == key) {
            wrapped = memo->wrapped_;
            return;
        }
        wrapped = wrap_text_cached(text, (flags & singleLine) != 0, (flags & wordBreak) != 0, width,
                                   std::max(metrics.averageCharWidth(), 1), measure, view_of(key));
        if (memo) {
            memo->text_ = text.data();
            memo->size_ = text.size();
            memo->width_ = width;
            memo->flags_ = lineFlags;
            memo->key_ = key;
            memo->wrapped_ = wrapped;
        }
    }
    TextSetup(const TextSetup &) = delete;
};

int Painter::drawText(const QString &text, QRect &rect, unsigned flags) {
    return drawText(view_of(text), rect, flags);
}

int Painter::drawText(std::u16string_view text, QRect &rect, unsigned flags) {
    using namespace text_flags;
    const TextSetup t(*this, text, rect, flags, nullptr);
    const std::vector<std::u16string> &lines = t.wrapped->all(t.measure);
    const int height = t.pitch * static_cast<int>(lines.size());
    if ((flags & calcRect) != 0) {
        // Measured once per text, width and font, as the lines are wrapped once.
        const int widest = t.wrapped->widest(t.measure);
        rect.setRight(rect.left() + widest - 1);
        rect.setBottom(rect.top() + height - 1);
        return height;
    }
    drawLines(t, rect, flags);
    return height;
}

bool Painter::textTallerThan(const QString &text, const QRect &rect, unsigned flags, TextMemo &memo) {
    const TextSetup t(*this, view_of(text), rect, flags, &memo);
    if (t.pitch <= 0)
        return false;
    const std::size_t fit = static_cast<std::size_t>(std::max(rect.height(), 0) / t.pitch);
    return t.wrapped->count_up_to(fit + 1, t.measure) > fit;
}

void Painter::paintText(const QString &text, const QRect &rect, unsigned flags, TextMemo &memo) {
    const TextSetup t(*this, view_of(text), rect, flags & ~text_flags::calcRect, &memo);
    drawLines(t, rect, flags & ~text_flags::calcRect);
}

void Painter::drawLines(const TextSetup &t, const QRect &rect, unsigned flags) {
    using namespace text_flags;
    const QFontMetrics &metrics = t.metrics;
    const int pitch = t.pitch, width = t.width;
    int y = rect.top();
    if ((flags & singleLine) != 0) {
        if ((flags & vcenter) != 0)
            y = rect.top() + (rect.height() - pitch) / 2;
        else if ((flags & bottom) != 0)
            y = rect.bottom() + 1 - pitch;
    }
    painter_.save();
    if ((flags & noClip) == 0)
        painter_.setClipRect(rect, painter_.hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
    painter_.setFont(t.font);
    painter_.setPen(colour_of(textColour_));
    const LineAlign align = (flags & center) != 0 ? LineAlign::center
                            : (flags & right) != 0  ? LineAlign::right
                                                    : LineAlign::left;
    // A line that is not wrapped may run past the box, which hides the rest of it: what
    // lies wholly past the box's right edge is not drawn at all (a file printed to keeps
    // the text of every glyph drawn, clipped or not).
    const bool mayRunPast = (flags & noClip) == 0 && (flags & wordBreak) == 0;
    // A line's shown width places it (centred, right, or at the left when wider than the
    // box: text_lines.h's one rule) and sizes its opaque background; a left-aligned wrapped
    // line on a transparent background is drawn without measuring it.
    const bool needsWidth = align != LineAlign::left || !transparent_ || mayRunPast;
    // Only the lines that reach the clip are wrapped (as far as they are not yet), measured
    // and drawn: a long text shows a few of its lines at a time.
    std::vector<std::u16string> shown;
    const std::vector<std::u16string> *lines = nullptr;
    std::size_t first = 0, end = 0;
    if (painter_.hasClipping() && pitch > 0) {
        const QRect clip = painter_.clipBoundingRect().toAlignedRect();
        const long long above = static_cast<long long>(clip.top()) - y;
        const long long below = static_cast<long long>(clip.bottom()) + 1 - y;
        first = above <= 0 ? 0 : static_cast<std::size_t>(above / pitch);
        end = below <= 0 ? 0 : static_cast<std::size_t>((below + pitch - 1) / pitch);
        if (end < first)
            end = first;
        shown = t.wrapped->lines(first, end, t.measure);
        lines = &shown;
        end = first + shown.size();
        y += pitch * static_cast<int>(std::min<std::size_t>(first, static_cast<std::size_t>(1) << 30));
    } else {
        lines = &t.wrapped->all(t.measure);
        end = lines->size();
    }
    for (std::size_t at = first; at < end; ++at) {
        std::u16string_view line = (*lines)[lines == &shown ? at - first : at];
        const int lineWidth = needsWidth ? t.measure(placed_part(line, t.wrapped->ends_paragraph(at))) : 0;
        // To the nearest pixel, as print places the line (an editor places it to a fraction).
        const int x = rect.left() + static_cast<int>(std::lround(line_offset<double>(width, lineWidth, align)));
        if (mayRunPast && lineWidth > width)
            line = line.substr(0, starting_before(line, width, t.measure));
        if (!transparent_)
            painter_.fillRect(QRect(x, y, std::min(lineWidth, width), pitch), colour_of(backColour_));
        // Draw tab-separated runs at their stops.
        int advance = 0;
        std::size_t start = 0;
        for (std::size_t i = 0; i <= line.size(); ++i) {
            if (i < line.size() && !(t.tabs && line[i] == u'\t'))
                continue;
            const QString part = QString::fromUtf16(line.data() + start, static_cast<qsizetype>(i - start));
            painter_.drawText(QPoint(x + advance, y + metrics.ascent()), part);
            // Only a run followed by a tab moves the next run's start.
            if (i < line.size())
                advance = next_tab_stop(advance + metrics.horizontalAdvance(part), t.stop);
            start = i + 1;
        }
        y += pitch;
    }
    painter_.restore();
}

} // namespace tb::ui
