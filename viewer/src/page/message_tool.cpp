// The message tool and the screen-reader text (see message_tool.h).
#include "page/message_tool.h"

#include <QAccessible>
#include <QFontMetrics>
#include <QPainter>
#include <QScreen>

#include <algorithm>

namespace tb::viewer {
namespace {

constexpr int kPieceLength = 155;
constexpr int kItemMargin = 10, kNeighbourhood = 200, kViewInset = 10, kScrollBar = 16;
constexpr int kLeastAreaWidth = 200;
constexpr int kBelowRight = 51, kAboveRight = 68, kBelowLeft = 85, kAboveLeft = 102;
constexpr int kExtentView = 17, kExtentNeighbourhood = 119, kExtentScreen = 34;

// Edges as the placement rules count them (right and bottom outside).
struct Edges {
    int left = 0, top = 0, right = 0, bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
};

Edges clamp(Edges e, const QSize &screen) {
    e.left = std::max(e.left, 0);
    e.top = std::max(e.top, 0);
    e.right = std::min(e.right, screen.width());
    e.bottom = std::min(e.bottom, screen.height());
    return e;
}

Edges grow(const Edges &e, int by) { return {e.left - by, e.top - by, e.right + by, e.bottom + by}; }

Edges area_of(int placement, const Edges &b, const Edges &e) {
    switch (placement) {
    case kBelowRight: return {b.left, b.bottom, e.right, e.bottom};
    case kAboveRight: return {b.left, e.top, e.right, b.top};
    case kBelowLeft: return {e.left, b.bottom, b.right, e.bottom};
    default: return {e.left, e.top, b.right, b.top};
    }
}

// Places the texts in the area; false when they do not fit and `place` is false.
bool place_texts(int placement, const Edges &area, bool place, bool shift, const std::array<QString, 3> &texts,
                 const MeasureText &measure, const QSize &screen, MessagePlacement &out) {
    std::array<QSize, 3> sizes{};
    int height = 0, width = 0;
    for (size_t i = 0; i < 3; ++i) {
        if (texts[i].isEmpty()) continue;
        sizes[i] = measure(texts[i], std::max(area.width(), 1));
        height += sizes[i].height();
        width = std::max(width, sizes[i].width());
        if (!place && area.top + height > area.bottom) return false;
    }
    const bool leftward = shift && (placement == kBelowLeft || placement == kAboveLeft);
    const bool upward = shift && (placement == kAboveRight || placement == kAboveLeft);
    const int blockLeft = leftward ? area.right - width : area.left;
    const int blockTop = upward ? area.bottom - height : area.top;
    // Above the item the error message lies next to it: at the block's bottom.
    std::array<size_t, 3> order{0, 1, 2};
    const bool others = !texts[1].isEmpty() || !texts[2].isEmpty();
    if (upward && !texts[0].isEmpty() && others) order = {1, 2, 0};
    int y = 0;
    for (size_t i : order) {
        if (texts[i].isEmpty()) {
            out.texts[i] = QRect();
            continue;
        }
        out.texts[i] = QRect(0, y, leftward ? width : sizes[i].width(), sizes[i].height());
        y += sizes[i].height();
    }
    int left = blockLeft - 5, right = blockLeft + width + 5;
    const int top = blockTop, bottom = blockTop + height + 2;
    if (left < 0) {
        right -= left;
        left = 0;
    } else if (right > screen.width()) {
        left = std::max(0, left - (right - screen.width()));
        right = screen.width();
    }
    out.window = QRect(left, top, right - left + 1, bottom - top + 1);
    out.placement = placement;
    return true;
}

} // namespace

std::vector<QString> description_pieces(const QString &text) {
    std::vector<QString> out;
    qsizetype at = 0;
    while (at < text.size()) {
        const qsizetype left = text.size() - at;
        if (left <= kPieceLength) {
            out.push_back(text.mid(at));
            break;
        }
        qsizetype cut = kPieceLength;
        for (qsizetype i = kPieceLength; i >= 1; --i)
            if (text[at + i] == u' ') {
                cut = i;
                break;
            }
        out.push_back(text.mid(at, cut));
        at += cut;
    }
    return out;
}

MessagePlacement place_message(const QRect &itemBox, const QRect &viewClient, const QSize &screen,
                               const std::array<QString, 3> &texts, const MeasureText &measure) {
    MessagePlacement out;
    if (std::all_of(texts.begin(), texts.end(), [](const QString &t) { return t.isEmpty(); })) return out;
    const Edges item{itemBox.left(), itemBox.top(), itemBox.left() + itemBox.width(), itemBox.top() + itemBox.height()};
    const Edges b = clamp(grow(item, kItemMargin), screen);
    Edges v{viewClient.left() + kViewInset, viewClient.top(), viewClient.left() + viewClient.width() - kScrollBar - kViewInset,
            viewClient.top() + viewClient.height()};
    v = clamp(v, screen);
    const Edges n = clamp(grow(b, kNeighbourhood), screen);
    const Edges s{0, 0, screen.width(), screen.height()};
    const std::pair<int, Edges> extents[] = {{kExtentView, v}, {kExtentNeighbourhood, n}, {kExtentScreen, s}};
    int bestPlacement = 0, bestExtent = 0;
    Edges best, last;
    long long bestSize = -1;
    for (const auto &[extent, e] : extents) {
        for (int placement : {kBelowRight, kAboveRight, kBelowLeft, kAboveLeft}) {
            const Edges area = area_of(placement, b, e);
            last = area;
            if (area.width() <= kLeastAreaWidth) continue;
            if (place_texts(placement, area, false, true, texts, measure, screen, out)) {
                out.extent = extent;
                return out;
            }
            const long long size = static_cast<long long>(area.width()) * std::max(area.height(), 0);
            if (size > bestSize) {
                bestSize = size, best = area, bestPlacement = placement, bestExtent = extent;
            }
        }
    }
    if (bestPlacement) {
        place_texts(bestPlacement, best, true, true, texts, measure, screen, out);
        out.extent = bestExtent;
        return out;
    }
    // No area counted: stacked downwards from the top left of the last one.
    place_texts(kAboveLeft, last, true, false, texts, measure, screen, out);
    out.placement = 0;
    out.extent = 0;
    return out;
}

// A tool window of the viewer's window: it stays with that window (above it, and below the
// windows of other programs that are raised over it) instead of above every window on the
// desktop, as a tool tip would.
MessageTool::MessageTool(QWidget *owner)
    : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus) {
    setObjectName("MessageTool");
    setAttribute(Qt::WA_ShowWithoutActivating);
    QFont f("Arial");
    f.setPointSize(10);
    setFont(f);
}

void MessageTool::show_texts(const QRect &itemBox, const QRect &viewClient, const QString &error, const QString &help,
                             const QString &signature) {
    if (error.isEmpty() && help.isEmpty() && signature.isEmpty()) {
        hide();
        return;
    }
    const std::array<QString, 3> texts{error, help, signature};
    const QFontMetrics fm(font());
    const QSize screen = screen_size();
    const MessagePlacement placed = place_message(itemBox, viewClient, screen, texts, [&fm](const QString &t, int width) {
        return fm.boundingRect(QRect(0, 0, width, 1 << 20), Qt::TextWordWrap, t).size();
    });
    // The same texts in the same place stay shown as they are: showing the window again
    // would hand the activation back to the viewer's window, and its focus to the item,
    // which asks for its texts again.
    if (isVisible() && texts == texts_ && placed.window == geometry() && placed.texts == placed_.texts) return;
    texts_ = texts;
    placed_ = placed;
    hide();
    setGeometry(placed_.window);
    if (enabled_) show();
}

bool MessageTool::event(QEvent *event) {
    // Never the active window: a platform that activates it on showing (despite its flags)
    // has the activation handed back to the viewer's window, where the user types.
    if (event->type() == QEvent::WindowActivate && parentWidget() && parentWidget()->window()->isVisible())
        parentWidget()->window()->activateWindow();
    return QWidget::event(event);
}

QSize MessageTool::screen_size() const {
    const QScreen *s = screen();
    return s ? s->geometry().size() : QSize(1024, 768);
}

void MessageTool::paintEvent(QPaintEvent *) {
    if (std::all_of(texts_.begin(), texts_.end(), [](const QString &t) { return t.isEmpty(); })) return;
    QPainter p(this);
    const QPalette pal = palette();
    p.fillRect(rect(), pal.color(QPalette::ToolTipBase));
    p.setPen(Qt::black);
    p.setBrush(Qt::NoBrush);
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    const QColor tip = pal.color(QPalette::ToolTipText);
    const QColor colours[3] = {systemColours_ ? tip : QColor(255, 0, 0), tip, systemColours_ ? tip : QColor(0, 0, 255)};
    for (size_t i = 0; i < 3; ++i) {
        if (texts_[i].isEmpty()) continue;
        p.setPen(colours[i]);
        p.drawText(placed_.texts[i].translated(5, 0), Qt::TextWordWrap, texts_[i]);
    }
}

void ScreenReaderText::set_text(const QString &text, QWidget *focused) {
    text_ = text;
    pieces_ = description_pieces(text);
    if (!focused) return;
    focused->setAccessibleDescription(text);
    QAccessibleEvent event(focused, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&event);
}

} // namespace tb::viewer
