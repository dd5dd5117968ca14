// The scaled painter of printing over QPainter.
#include "drawing/scaling_dc.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetrics>
#include <QTextBlock>
#include <QTextLayout>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>

#include "items/placement.h"
#include "platform/ui/text_lines.h"

namespace tb::viewer {

namespace tf = tb::ui::text_flags;

namespace {

int advance_of(const QFontMetrics &metrics, std::u16string_view text, bool expandTabs) {
    int stop = 0; // the distance of the tab stops, found at the first tab
    int x = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !(expandTabs && text[i] == u'\t'))
            continue;
        // The run is measured where it lies: the string only refers to it for the call.
        x += metrics.horizontalAdvance(QString::fromRawData(reinterpret_cast<const QChar *>(text.data() + start),
                                                            static_cast<qsizetype>(i - start)));
        if (i < text.size()) {
            if (stop == 0) stop = tb::ui::tab_stop_distance(metrics.averageCharWidth());
            x = tb::ui::next_tab_stop(x, stop);
        }
        start = i + 1;
    }
    return x;
}

// The widths of runs of text as the splitter measured them, kept per font (and whether tabs
// expand): a text laid out again (the lines an edit leaves standing, the same text in
// another item of the page, an editor taking a face's text, the printed copy of a shown
// text) measures each of its runs once. The runs are kept in two generations of at most
// half of kKeptUnits UTF-16 units each (a run's text and a fixed cost): a run is added to
// the newer, and one found in the older is copied into it; when the newer is full the
// older is dropped and the newer takes its place. A run used since the last turn therefore
// outlives the next one, and what is kept stays bounded. Each generation holds its texts
// one after another in one string and finds them through an open table of their hashes:
// a new text's thousands of runs cost no allocation each. A run longer than kLongestRun is
// measured each time (a long word's cuts are its own).
class RunWidths {
  public:
    static RunWidths &shared() {
        // Never destroyed: printing may measure while the program ends.
        static RunWidths *widths = new RunWidths;
        return *widths;
    }
    // The font's number (given when first asked for).
    std::uint32_t table(const QString &font) {
        std::lock_guard<std::mutex> guard(lock_);
        return fonts_.try_emplace(font, static_cast<std::uint32_t>(fonts_.size())).first->second;
    }
    std::optional<int> find(std::uint32_t font, std::u16string_view run) {
        if (run.size() > kLongestRun) return std::nullopt;
        const std::uint64_t hash = hash_of(font, run);
        std::lock_guard<std::mutex> guard(lock_);
        if (const Slot *slot = newer_.find(hash, font, run)) return slot->width;
        const Slot *old = older_.find(hash, font, run);
        if (!old) return std::nullopt;
        const int width = old->width;
        keep(hash, font, run, width);
        return width;
    }
    void add(std::uint32_t font, std::u16string_view run, int width) {
        if (run.size() > kLongestRun) return;
        const std::uint64_t hash = hash_of(font, run);
        std::lock_guard<std::mutex> guard(lock_);
        if (!newer_.find(hash, font, run)) keep(hash, font, run, width);
    }

  private:
    static constexpr std::size_t kKeptUnits = std::size_t{4} << 20;
    static constexpr std::size_t kLongestRun = 4096;
    static constexpr std::size_t kRunCost = 24;
    struct Slot {
        std::uint64_t hash = 0; // 0: empty
        std::uint32_t at = 0, length = 0, font = 0;
        int width = 0;
    };
    struct Generation {
        std::u16string texts;
        std::vector<Slot> slots; // a power of two long, at most half full
        std::size_t count = 0, units = 0;
        const Slot *find(std::uint64_t hash, std::uint32_t font, std::u16string_view run) const {
            if (slots.empty()) return nullptr;
            const std::size_t mask = slots.size() - 1;
            for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
                const Slot &slot = slots[i];
                if (slot.hash == 0) return nullptr;
                if (slot.hash == hash && slot.font == font && slot.length == run.size() &&
                    std::u16string_view(texts).substr(slot.at, slot.length) == run)
                    return &slot;
            }
        }
        void put(const Slot &slot) {
            const std::size_t mask = slots.size() - 1;
            std::size_t i = slot.hash & mask;
            while (slots[i].hash != 0) i = (i + 1) & mask;
            slots[i] = slot;
        }
        void add(std::uint64_t hash, std::uint32_t font, std::u16string_view run, int width) {
            if (2 * (count + 1) > slots.size()) {
                std::vector<Slot> old(std::max<std::size_t>(1024, slots.size() * 2));
                old.swap(slots);
                for (const Slot &slot : old)
                    if (slot.hash != 0) put(slot);
            }
            put(Slot{hash, static_cast<std::uint32_t>(texts.size()), static_cast<std::uint32_t>(run.size()), font, width});
            texts.append(run);
            ++count;
            units += run.size() + kRunCost;
        }
    };
    static std::uint64_t hash_of(std::uint32_t font, std::u16string_view run) {
        const std::uint64_t h = std::hash<std::u16string_view>{}(run) ^ (std::uint64_t{font} * 0x9E3779B97F4A7C15ull);
        return h == 0 ? 1 : h;
    }
    void keep(std::uint64_t hash, std::uint32_t font, std::u16string_view run, int width) {
        if (newer_.units + run.size() + kRunCost > kKeptUnits / 2) {
            older_ = std::move(newer_);
            newer_ = Generation{};
        }
        newer_.add(hash, font, run, width);
    }
    std::mutex lock_;
    Generation newer_, older_;
    std::unordered_map<QString, std::uint32_t> fonts_;
};

// The splitter's measure of a run on the screen with a font: advance_of, each run measured
// once (RunWidths).
class ScreenMeasure {
  public:
    ScreenMeasure(const QFont &font, bool tabs)
        : metrics_(font), tabs_(tabs),
          table_(RunWidths::shared().table(font.key() + (tabs ? QStringLiteral("|screen|tabs") : QStringLiteral("|screen")))) {}
    int operator()(std::u16string_view run) const {
        if (const auto kept = RunWidths::shared().find(table_, run)) return *kept;
        const int width = advance_of(metrics_, run, tabs_);
        RunWidths::shared().add(table_, run, width);
        return width;
    }
    int averageWidth() const { return metrics_.averageCharWidth(); }

  private:
    QFontMetrics metrics_;
    bool tabs_;
    std::uint32_t table_;
};

} // namespace

std::u16string WrapLine(std::u16string &rest, int width, const QFont &screenFont, bool expandTabs) {
    const ScreenMeasure measure(screenFont, expandTabs);
    return tb::ui::wrap_line(rest, width, measure.averageWidth(), std::cref(measure));
}

std::shared_ptr<const std::vector<std::u16string>> SplitTextLinesOnce(std::u16string_view text, int width,
                                                                      unsigned format, const QFont &screenFont) {
    const bool tabs = (format & tf::expandTabs) != 0;
    const ScreenMeasure measure(screenFont, tabs);
    // The lines depend on the screen font and on whether tabs expand: the key names both.
    const QString key = screenFont.key() + (tabs ? QStringLiteral("|screen|tabs") : QStringLiteral("|screen"));
    return tb::ui::split_text_lines_cached(
        text, (format & tf::singleLine) != 0, (format & tf::wordBreak) != 0, width, measure.averageWidth(),
        std::cref(measure),
        std::u16string_view(reinterpret_cast<const char16_t *>(key.utf16()), static_cast<std::size_t>(key.size())));
}

std::vector<std::u16string> SplitEditedTextLines(std::u16string_view text, int width, unsigned format,
                                                 const QFont &screenFont) {
    const ScreenMeasure measure(screenFont, (format & tf::expandTabs) != 0);
    return tb::ui::split_text_lines(text, (format & tf::singleLine) != 0, (format & tf::wordBreak) != 0, width,
                                    measure.averageWidth(), std::cref(measure));
}

std::vector<tb::ui::ParagraphLine> SplitEditedParagraph(std::u16string_view text, int width, unsigned format,
                                                        const QFont &screenFont, std::u16string_view old,
                                                        const std::vector<tb::ui::ParagraphLine> *before,
                                                        std::size_t most) {
    const ScreenMeasure measure(screenFont, (format & tf::expandTabs) != 0);
    return tb::ui::wrap_paragraph(text, width, measure.averageWidth(), std::cref(measure), old, before, most);
}

std::vector<std::u16string> SplitTextLines(std::u16string_view text, int width, unsigned format, const QFont &screenFont) {
    return *SplitTextLinesOnce(text, width, format, screenFont);
}

ScalingDC::ScalingDC() = default;

ScalingDC::ScalingDC(QPainter &painter, int dpiX, int dpiY, bool printer)
    : qpainter_(&painter), painter_(std::make_unique<tb::ui::Painter>(painter)), dpiX_(dpiX > 0 ? dpiX : 96),
      dpiY_(dpiY > 0 ? dpiY : 96), base_(painter.transform()) {
    if (printer)
        CreateFontCache();
}

ScalingDC::~ScalingDC() {
    DestroyFontCache();
    painter_.reset();
}

void ScalingDC::CreateFontCache() { cache_ = std::make_unique<FontCache>(); }
void ScalingDC::DestroyFontCache() { cache_.reset(); }

std::size_t ScalingDC::cachedFonts() const {
    if (!cache_)
        return 0;
    std::lock_guard<std::mutex> guard(cache_->lock);
    return cache_->fonts.size();
}

void ScalingDC::SetScale(int mapMode, int windowWidth, int windowHeight, int xOffset, int yOffset, int extentX,
                         int extentY) {
    mapMode_ = mapMode == kTwipsMode ? kTwipsMode : kTextMode;
    scale_ = Fraction(1, 1);
    if (mapMode_ == kTwipsMode) {
        xOffset_ = xOffset;
        yOffset_ = yOffset;
        if (windowWidth > 0 && windowHeight > 0 && extentX > 0 && extentY > 0) {
            Fraction horizontal(extentX, windowWidth), vertical(extentY, windowHeight);
            scale_ = horizontal.IsLessThan(vertical) ? horizontal : vertical;
        }
    }
    if (qpainter_ != nullptr) {
        // The painter's logical unit: a twip in the twips mode, a device pixel otherwise.
        if (mapMode_ == kTwipsMode)
            qpainter_->setTransform(QTransform::fromScale(static_cast<double>(dpiX_) / kTwipsPerInch,
                                                          static_cast<double>(dpiY_) / kTwipsPerInch) *
                                    base_);
        else
            qpainter_->setTransform(base_);
    }
}

void ScalingDC::ScaleLength(int &value) const {
    if (mapMode_ == kTwipsMode)
        value = scale_.Apply(value);
}

int ScalingDC::length(int value) const { return mapMode_ == kTwipsMode ? scale_.Apply(value) : value; }

ScalingDC::Point ScalingDC::map(int x, int y) const {
    if (mapMode_ != kTwipsMode)
        return {x, y};
    return {scale_.Apply(x) + xOffset_, scale_.Apply(y) + yOffset_};
}

void ScalingDC::ToDevice(Edges &box) const {
    if (mapMode_ != kTwipsMode)
        return;
    box = {scale_.Apply(box.left) + xOffset_, -scale_.Apply(box.top) - yOffset_, scale_.Apply(box.right) + xOffset_,
           -scale_.Apply(box.bottom) - yOffset_};
}

void ScalingDC::FromDevice(Edges &box) const {
    if (mapMode_ != kTwipsMode)
        return;
    box = {scale_.ApplyInverse(box.left - xOffset_), scale_.ApplyInverse(-box.top - yOffset_),
           scale_.ApplyInverse(box.right - xOffset_), scale_.ApplyInverse(-box.bottom - yOffset_)};
}

tb::ui::Pen ScalingDC::scaledPen(const tb::ui::Pen &pen) const {
    tb::ui::Pen scaled = pen;
    if (mapMode_ == kTwipsMode)
        scaled.width = scale_.Apply(pen.width);
    return scaled;
}

void ScalingDC::MoveTo(int x, int y) {
    if (!painter_)
        return;
    const Point p = map(x, y);
    painter_->moveTo(p.x, p.y);
}

void ScalingDC::LineTo(int x, int y) {
    if (!painter_)
        return;
    Point end = map(x, y);
    const QPoint read = painter_->currentPosition();
    QPoint from = read;
    // Lines drawn leftwards or upwards (in device terms) leave out their first pixel
    // instead of their last, so both directions cover the same pixels.
    if (end.x < from.x()) {
        from.rx() -= 1;
        end.x -= 1;
    }
    const bool upwards = mapMode_ == kTwipsMode ? end.y > read.y() : end.y < read.y();
    if (upwards) {
        const int down = mapMode_ == kTwipsMode ? -1 : 1;
        from = QPoint(read.x(), read.y() + down);
        end.y += down;
    }
    const tb::ui::Pen caller = painter_->selectPen(scaledPen(painter_->pen()));
    painter_->moveTo(from.x(), from.y());
    painter_->lineTo(end.x, end.y);
    painter_->selectPen(caller);
}

void ScalingDC::DrawLine(int x, int y, int dx, int dy) {
    MoveTo(x, y);
    LineTo(x + dx, y + dy);
}

void ScalingDC::Rectangle(int left, int top, int right, int bottom) {
    if (!painter_)
        return;
    const Point a = map(left, top), b = map(right, bottom);
    const tb::ui::Pen caller = painter_->selectPen(scaledPen(painter_->pen()));
    painter_->rectangle(a.x, a.y, b.x, b.y);
    painter_->selectPen(caller);
}

void ScalingDC::Ellipse(int left, int top, int right, int bottom) {
    if (!painter_)
        return;
    const Point a = map(left, top), b = map(right, bottom);
    const tb::ui::Pen caller = painter_->selectPen(scaledPen(painter_->pen()));
    painter_->ellipse(a.x, a.y, b.x, b.y);
    painter_->selectPen(caller);
}

void ScalingDC::Polygon(const std::vector<QPoint> &points) {
    if (!painter_)
        return;
    std::vector<QPoint> mapped;
    mapped.reserve(points.size());
    for (const QPoint &p : points) {
        const Point m = map(p.x(), p.y());
        mapped.emplace_back(m.x, m.y);
    }
    const tb::ui::Pen caller = painter_->selectPen(scaledPen(painter_->pen()));
    painter_->polygon(mapped);
    painter_->selectPen(caller);
}

void ScalingDC::StretchDIBits(int destX, int destY, int destWidth, int destHeight, int srcX, int srcY, int srcWidth,
                              int srcHeight, const QImage &image) {
    if (!painter_)
        return;
    const Point origin = map(destX, destY);
    painter_->drawImage(QRect(origin.x, origin.y, length(destWidth), length(destHeight)), image,
                        QRect(srcX, srcY, srcWidth, srcHeight));
}

Edges ScalingDC::GetClipBox() const {
    if (!painter_)
        return {};
    const QRect clip = painter_->clipBox();
    if (mapMode_ != kTwipsMode)
        return {clip.left(), clip.top(), clip.left() + clip.width(), clip.top() + clip.height()};
    return {scale_.ApplyInverse(clip.left() - xOffset_), scale_.ApplyInverse(clip.top() - yOffset_),
            scale_.ApplyInverse(clip.left() + clip.width() - xOffset_),
            scale_.ApplyInverse(clip.top() + clip.height() - yOffset_)};
}

void ScalingDC::SetClipRect(const std::optional<Edges> &box) {
    if (!painter_)
        return;
    if (!box) {
        painter_->setClipRect(std::nullopt);
        return;
    }
    const Point a = map(box->left, box->top), b = map(box->right, box->bottom);
    painter_->setClipRect(QRect(QPoint(std::min(a.x, b.x), std::min(a.y, b.y)),
                                QSize(std::abs(b.x - a.x), std::abs(b.y - a.y))));
}

QFontMetrics ScalingDC::printerMetrics(const QFont &font) const {
    // The device the painter draws on: a printer's or a PDF file's fonts measure otherwise
    // than the screen's (unhinted, at the device's resolution).
    return qpainter_ ? QFontMetrics(font, qpainter_->device()) : QFontMetrics(font);
}

int ScalingDC::printerWidth(const QFont &font, std::u16string_view text) const {
    QFont spaced = font;
    if (painter_ && painter_->characterExtra() > 0)
        spaced.setLetterSpacing(QFont::AbsoluteSpacing, painter_->characterExtra());
    return printerMetrics(spaced).horizontalAdvance(QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())));
}

int ScalingDC::CompareTextWidths(const QFont &screenFont, const QFont &printerFont) const {
    static const char16_t *const samples[] = {u"iIjJlLiIjJlLiIjJlLiIjJlL", u"abcdefghijklmnopqrstuvwxyz",
                                              u"ABCDEFGHIJKLMNOPQRSTUVWXYZ", u"mMwWmMwWmMwWmMwW"};
    const QFontMetrics screen(screenFont), printer = printerMetrics(printerFont);
    int difference = 0;
    for (const char16_t *sample : samples) {
        const QString text = QString::fromUtf16(sample);
        difference = length(screen.horizontalAdvance(text)) - printer.horizontalAdvance(text);
        if (difference < 0)
            break;
    }
    return difference;
}

QFont ScalingDC::FitFont(const FontEntry &fontEntry) {
    constexpr int kSteps = 1000;
    constexpr int kEqualResults = 20;
    const QFont &screen = fontEntry.font();
    QFont font;
    bool fittedFirst = false;
    int previous = INT_MIN, equal = 0;
    for (int n = 0; n < kSteps; ++n) {
        if (mapMode_ != kTwipsMode && n > 0)
            break;
        font = fontEntry.scaledFont(n, scale_.num, scale_.den);
        const int b = CompareTextWidths(screen, font);
        if (b >= 0) {
            fittedFirst = n == 0;
            break;
        }
        if (b == previous) {
            if (++equal > kEqualResults)
                break;
        } else {
            equal = 0;
        }
        previous = b;
    }
    if (!fittedFirst || mapMode_ != kTwipsMode)
        return font;
    // The unshrunk font fits: grow it while it still does.
    previous = INT_MIN;
    equal = 0;
    for (int n = -1; n >= -kSteps; --n) {
        QFont grown = fontEntry.scaledFont(n, scale_.num, scale_.den);
        const int b = CompareTextWidths(screen, grown);
        if (b < 0)
            return font;
        if (b == previous) {
            if (++equal > kEqualResults)
                return font;
        } else {
            equal = 0;
        }
        previous = b;
        font = grown;
    }
    return font;
}

std::optional<QFont> ScalingDC::GetPrinterFont(const FontEntry &fontEntry) {
    if (!cache_)
        return std::nullopt;
    {
        std::lock_guard<std::mutex> guard(cache_->lock);
        const auto found = cache_->fonts.find(&fontEntry);
        if (found != cache_->fonts.end())
            return found->second;
    }
    const QFont fitted = FitFont(fontEntry);
    std::lock_guard<std::mutex> guard(cache_->lock);
    return cache_->fonts.emplace(&fontEntry, fitted).first->second;
}

int ScalingDC::DrawText(std::u16string_view text, Edges &box, unsigned format, const FontEntry *fontEntry) {
    if (!painter_)
        return 0;
    std::optional<QFont> font;
    if (fontEntry != nullptr)
        font = GetPrinterFont(*fontEntry);
    const QFont previous = font ? painter_->selectFont(*font) : painter_->font();
    const Point a = map(box.left, box.top), b = map(box.right, box.bottom);
    QRect rect(QPoint(a.x, a.y), QPoint(b.x - 1, b.y - 1));
    int height = painter_->drawText(text, rect, format);
    if (font)
        painter_->selectFont(previous);
    if ((format & tf::calcRect) != 0) {
        const int right = rect.right() + 1, bottom = rect.bottom() + 1;
        if (mapMode_ == kTwipsMode) {
            box.right = scale_.ApplyInverse(right - xOffset_);
            box.bottom = scale_.ApplyInverse(bottom - yOffset_);
        } else {
            box.right = right;
            box.bottom = bottom;
        }
    }
    height = std::abs(height);
    return mapMode_ == kTwipsMode ? scale_.ApplyInverse(height) : height;
}

void ScalingDC::DrawTextBlock(std::u16string_view text, int left, int top, int right, int bottom, unsigned format,
                              const FontEntry &fontEntry, int headerHeight, int sheetBottom, int rowPlusOne, int overlap,
                              bool omitsExternalLeading, int lineSpacing) {
    if (text.empty() || !painter_)
        return;
    // Wrapped once per text, width and font: every sheet of a tiled page draws the same lines.
    const auto shared = SplitTextLinesOnce(text, right - left, format, fontEntry.font());
    const std::vector<std::u16string> &lines = *shared;
    if (lines.empty())
        return;
    const int t = fontEntry.textHeight() + (omitsExternalLeading ? 0 : fontEntry.externalLeading());
    if (lineSpacing < 0 && -lineSpacing > t)
        lineSpacing = -t;
    // The pitch and the block in 64 bits (a form's spacing may be as large as the pane, times
    // the lines), brought back within the pane's bounds, which no sheet reaches.
    const auto bounded = [](int64_t v) {
        return static_cast<int>(std::clamp<int64_t>(v, -kMaxPaneCoordinate, kMaxPaneCoordinate));
    };
    const int pitch = bounded(int64_t{t} + lineSpacing);
    const int blockHeight = bounded(static_cast<int64_t>(lines.size()) * pitch - lineSpacing);

    const std::optional<QFont> printerFont = GetPrinterFont(fontEntry);
    const QFont previousFont = printerFont ? painter_->selectFont(*printerFont) : painter_->font();
    {
        const QFontMetrics metrics = printerMetrics(painter_->font());
        const int internal = mapMode_ == kTwipsMode ? scale_.ApplyInverse(metrics.height() - painter_->font().pixelSize())
                                                    : metrics.height() - painter_->font().pixelSize();
        const int external = mapMode_ == kTwipsMode ? scale_.ApplyInverse(metrics.leading()) : metrics.leading();
        if (internal <= 0 && external > 0) {
            top += external / 2 + 1;
            bottom += external / 2 + 1;
        }
    }
    if ((format & tf::vcenter) != 0) {
        top += std::max(0, (bottom - top - blockHeight) / 2);
        format &= ~tf::vcenter;
    }
    // Cutting at a sheet's edges keeps whole lines; a pitch larger than the overlap, or
    // no pitch at all, prints without cutting.
    const bool cutting = sheetBottom > 0 && pitch > 0 && pitch <= overlap;
    int clipTop = top, clipBottom = bottom;
    std::optional<Edges> savedClip;
    if (cutting) {
        savedClip = GetClipBox();
        if (top + blockHeight > sheetBottom)
            clipBottom = top + ((sheetBottom - top) / pitch) * pitch;
        if (top - headerHeight < overlap && rowPlusOne > 1)
            clipTop += ((headerHeight - top + overlap) / pitch) * pitch;
        SetClipRect(Edges{left, clipTop, right, clipBottom});
    }
    format = (format & ~tf::wordBreak) | tf::singleLine;
    const bool wasTransparent = painter_->setTransparentBackground(true);
    const QFontMetrics screen(fontEntry.font());
    const bool tabs = (format & tf::expandTabs) != 0;
    // A tab takes the printed line where it takes the shown one: to the screen's stops at
    // the page's scale. The printed width of a line, which spreads its letters and places
    // it, is measured with those stops, as the line is drawn.
    const int previousStop = painter_->setTabStop(length(tb::ui::tab_stop_distance(screen.averageCharWidth())));
    const auto drawnWidth = [&](const std::u16string &line) {
        return tabs ? painter_->textWidth(line) : printerWidth(painter_->font(), line);
    };
    // Each line stands across the box where the screen puts it (text_lines.h's rule): by the
    // screen's width of its placed part, in the form's units; it is then drawn from there.
    const tb::ui::LineAlign align = (format & tf::center) != 0 ? tb::ui::LineAlign::center
                                    : (format & tf::right) != 0 ? tb::ui::LineAlign::right
                                                                : tb::ui::LineAlign::left;
    format &= ~(tf::center | tf::right);
    const std::vector<std::size_t> ends =
        align == tb::ui::LineAlign::left ? std::vector<std::size_t>{} : tb::ui::line_ends(text, lines);
    int64_t lineTop = top;
    for (std::size_t n = 0; n < lines.size(); ++n) {
        const std::u16string &line = lines[n];
        // A line past the pane's bounds lies on no sheet.
        if (lineTop > kMaxPaneCoordinate)
            break;
        const int current = static_cast<int>(lineTop);
        lineTop += pitch;
        if (cutting && current + pitch > clipBottom && clipBottom - clipTop >= pitch)
            break;
        if (cutting && current + pitch <= clipTop)
            continue;
        if (line.empty())
            continue;
        const int s = length(advance_of(screen, line, tabs));
        const int characters = static_cast<int>(line.size());
        const int previousExtra = painter_->characterExtra();
        int extra = (s - drawnWidth(line)) / std::max(characters, 1);
        if (extra > 0) {
            painter_->setCharacterExtra(extra);
            while (extra > 0 && drawnWidth(line) > s)
                painter_->setCharacterExtra(--extra);
        }
        int offset = 0;
        if (align != tb::ui::LineAlign::left) {
            const std::size_t end = ends[n];
            const bool endsParagraph =
                end == 0 || end >= text.size() || text[end - 1] == u'\n' || text[end - 1] == u'\r';
            // To the nearest unit: the screen places its lines to fractions of a pixel.
            offset = static_cast<int>(std::lround(tb::ui::line_offset<double>(
                right - left, advance_of(screen, tb::ui::placed_part(line, endsParagraph), tabs), align)));
        }
        // Every line is clipped to the box, whatever its alignment (a centred line too: the
        // lines a box cannot hold would print over the items below it).
        Edges lineBox{left + offset, current, right, bottom};
        DrawText(line, lineBox, format, nullptr);
        painter_->setCharacterExtra(previousExtra);
    }
    painter_->setTabStop(previousStop);
    painter_->setTransparentBackground(wasTransparent);
    painter_->selectFont(previousFont);
    if (savedClip)
        SetClipRect(savedClip);
}

int ScalingDC::DrawItemText(Edges box, int headerHeight, int sheetBottom, int row, const ItemTextSource &item,
                            std::u16string_view text, int optionCode, unsigned format, int overlap) {
    std::u16string shown;
    const FontEntry *font = nullptr;
    ColourValue colour = 0, back = 0;
    if (optionCode == kOptionValue) {
        shown = text.empty() ? item.displayText : std::u16string(text);
        format |= item.justify == 2 ? tf::center : item.justify == 1 ? tf::left : tf::right;
        font = item.valueFont;
        colour = item.fontColour;
        back = item.backColour;
    } else {
        shown = text.empty() ? item.label : std::u16string(text);
        font = item.labelFont;
        colour = item.labelFontColour;
        back = item.labelBackColour;
        if (item.labelHasBorder) {
            box.left += 1;
            box.top += 1;
            box.right -= 1;
            box.bottom -= 1;
        }
    }
    if (shown.empty() || colour == back || font == nullptr || !painter_)
        return 0;
    if (optionCode == kOptionValue && item.writeOnly)
        shown.assign(shown.size(), u'*');
    const tb::ui::ColourRef previousColour = painter_->setTextColour(colour & 0xFFFFFF);
    DrawTextBlock(shown, box.left, box.top, box.right, box.bottom,
                  format | tf::editControl | tf::noPrefix | tf::externalLeading | tf::expandTabs, *font, headerHeight,
                  sheetBottom, row + 1, overlap, item.omitsExternalLeading, item.lineSpacing);
    painter_->setTextColour(previousColour);
    return 0;
}

namespace {

// The vertical span [top, bottom) of every laid-out line of the document.
std::vector<std::pair<double, double>> line_spans(QTextDocument &document) {
    std::vector<std::pair<double, double>> spans;
    auto *layout = document.documentLayout();
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QTextLayout *lines = block.layout();
        if (lines == nullptr)
            continue;
        const double y = layout->blockBoundingRect(block).top();
        for (int i = 0; i < lines->lineCount(); ++i) {
            const QTextLine line = lines->lineAt(i);
            spans.emplace_back(y + line.y(), y + line.y() + line.height());
        }
    }
    return spans;
}

// Where the lines that fit in `height` from `from` end.
double fitting_end(const std::vector<std::pair<double, double>> &spans, double from, double height) {
    double end = from;
    for (const auto &span : spans) {
        if (span.first < from)
            continue;
        if (span.second - from > height)
            break;
        end = span.second;
    }
    return end;
}

} // namespace

void ScalingDC::PrintRichEdit(QTextDocument &document, int left, int top, int right, int bottom, int headerHeight,
                              int sheetBottom, int rowPlusOne, int overlap) {
    if (!painter_ || right <= left)
        return;
    const double previousWidth = document.textWidth();
    document.setTextWidth(right - left);
    const auto spans = line_spans(document);
    double from = 0, to = document.size().height();
    if (sheetBottom > 0) {
        if (top - headerHeight < overlap && rowPlusOne > 1) {
            const int skipped = headerHeight - top + overlap;
            from = fitting_end(spans, 0, skipped);
            top += skipped;
        }
        if (bottom > sheetBottom) {
            bottom = sheetBottom;
            to = fitting_end(spans, from, std::max(bottom - top, 0));
        }
    }
    if (to > from && bottom > top) {
        const Point origin = map(left, top);
        const double factor = mapMode_ == kTwipsMode ? static_cast<double>(scale_.num) / scale_.den : 1.0;
        QPainter &p = *qpainter_;
        p.save();
        p.translate(origin.x, origin.y);
        p.scale(factor, factor);
        p.translate(0, -from);
        // Lines that only touch the range (the last line of the sheet above, the first of
        // the sheet below) stay out, also from the text a printed file keeps beyond its clip.
        constexpr double kEdge = 0.01;
        document.drawContents(&p, QRectF(0, from + kEdge, right - left,
                                         std::min(to - from, static_cast<double>(bottom - top)) - 2 * kEdge));
        p.restore();
    }
    document.setTextWidth(previousWidth);
}

void ScalingDC::DrawHorizontalScrollBar(Edges &box, bool hasVerticalBar) {
    int s = kPrintedScrollBarSize;
    if (s % 2 != 0)
        --s;
    const int savedRight = box.right;
    if (hasVerticalBar)
        box.right -= s;
    if (painter_) {
        const tb::ui::Brush previous = painter_->selectBrush({tb::ui::BrushStyle::solid, 0xC0C0C0});
        Rectangle(box.left, box.bottom - s, box.right, box.bottom);
        const int m = box.right - box.left < 2 * s ? (box.right - box.left) / 2 - 1 : s;
        painter_->selectBrush({tb::ui::BrushStyle::solid, 0xFFFFFF});
        Rectangle(box.left, box.bottom - s, box.left + m, box.bottom);
        Rectangle(box.right - m, box.bottom - s, box.right, box.bottom);
        painter_->selectBrush({tb::ui::BrushStyle::solid, 0x000000});
        Polygon({QPoint(box.left + m / 3, box.bottom - s / 2), QPoint(box.left + m - m / 3, box.bottom - s + s / 3),
                 QPoint(box.left + m - m / 3, box.bottom - s / 3)});
        Polygon({QPoint(box.right - m / 3, box.bottom - s / 2), QPoint(box.right - m + m / 3, box.bottom - s + s / 3),
                 QPoint(box.right - m + m / 3, box.bottom - s / 3)});
        painter_->selectBrush(previous);
    }
    box.right = savedRight;
    box.bottom -= s;
}

void ScalingDC::DrawVerticalScrollBar(Edges &box) {
    int s = kPrintedScrollBarSize;
    if (s % 2 != 0)
        --s;
    if (painter_) {
        const tb::ui::Brush previous = painter_->selectBrush({tb::ui::BrushStyle::solid, 0xC0C0C0});
        Rectangle(box.right - s, box.top, box.right, box.bottom);
        const int m = box.bottom - box.top < 2 * s ? (box.bottom - box.top) / 2 - 1 : s;
        painter_->selectBrush({tb::ui::BrushStyle::solid, 0xFFFFFF});
        Rectangle(box.right - s, box.top, box.right, box.top + m);
        Rectangle(box.right - s, box.bottom - m, box.right, box.bottom);
        painter_->selectBrush({tb::ui::BrushStyle::solid, 0x000000});
        Polygon({QPoint(box.right - s / 2, box.top + m / 3), QPoint(box.right - s + s / 3, box.top + m - m / 3),
                 QPoint(box.right - s / 3, box.top + m - m / 3)});
        Polygon({QPoint(box.right - s / 2, box.bottom - m / 3), QPoint(box.right - s + s / 3, box.bottom - m + m / 3),
                 QPoint(box.right - s / 3, box.bottom - m + m / 3)});
        painter_->selectBrush(previous);
    }
    box.right -= s;
}

} // namespace tb::viewer
